/*
 * Chooses the localized texts for why a process cannot be opened and what would allow it, from the
 * refusal kind and, for a ptrace-scope refusal, its level. Reason ids are a base plus the
 * refusal's value or the scope level. Advice ids come from a fixed switch, and a string that fails
 * to load becomes empty text.
 */
#include "detail/RefusalText.h"

#include "ui/StringTable.h"

namespace kx {

namespace {

int AdviceId(const ProcessStatus& status)
{
    switch (status.refusal) {
        case OpenRefusal::kOtherUser:
        case OpenRefusal::kNotDumpable:
            return 43021;
        case OpenRefusal::kPtraceScope:
            // Levels 1 and 3-or-above get their own advice. Any other level falls back to the
            // advice given for another user's process.
            return status.ptraceScope == 1 ? 43022 : status.ptraceScope >= 3 ? 43033 : 43021;
        case OpenRefusal::kNoCapability:
            return 43023;
        case OpenRefusal::kKernelThread:
            return 43025;
        case OpenRefusal::kZombie:
            return 43026;
        case OpenRefusal::kGone:
            return 43027;
        case OpenRefusal::kDenied:
        case OpenRefusal::kNone:
            break;
    }
    // Denied, none and any value outside the listed cases share this default advice.
    return 43028;
}

std::string_view Load(int id, Language language)
{
    return LoadString(id, language).value_or(std::string_view());
}

}  // namespace

std::string_view RefusalReason(const ProcessStatus& status, Language language)
{
    // No refusal yields empty text rather than the string at the base id.
    if (status.refusal == OpenRefusal::kNone) return {};
    // Levels 1 to 3 pick a scope-specific reason. A scope refusal at level 0 or above 3 uses the
    // general reason for its refusal value.
    if (status.refusal == OpenRefusal::kPtraceScope && status.ptraceScope >= 1 && status.ptraceScope <= 3)
        return Load(detail_sid::kScopeReasonFirst + status.ptraceScope, language);
    return Load(detail_sid::kReasonFirst + static_cast<int>(status.refusal), language);
}

std::string_view RefusalAdvice(const ProcessStatus& status, Language language)
{
    if (status.refusal == OpenRefusal::kNone) return {};
    return Load(AdviceId(status), language);
}

std::string RefusalMessage(const ProcessStatus& status, Language language)
{
    // The reason is appended directly after the loaded caption text, and the advice is not
    // included.
    std::string text(Load(detail_sid::kCannotOpen, language));
    text += RefusalReason(status, language);
    return text;
}

}  // namespace kx
