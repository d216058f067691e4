#include "search/ExpressionMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

#include "search/Matcher.h"

namespace kx::search {

namespace {

// The JIT stack of one scan: small at first, grown by PCRE2 up to the most.
constexpr std::size_t kJitStackFirst = 32 * 1024;
constexpr std::size_t kJitStackMost = 4 * 1024 * 1024;

struct CodeFree {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

std::string ErrorText(int code)
{
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

class ExpressionScanner final : public Scanner {
public:
    ExpressionScanner(const pcre2_code* code, std::uint32_t alignment)
        : code_(code), alignment_(alignment), data_(pcre2_match_data_create_from_pattern(code, nullptr)),
          context_(pcre2_match_context_create(nullptr)),
          stack_(pcre2_jit_stack_create(kJitStackFirst, kJitStackMost, nullptr))
    {
        if (context_ && stack_) pcre2_jit_stack_assign(context_.get(), nullptr, stack_.get());
    }

    ScanResult Scan(const ScanInput& in, const HitFound& found) override
    {
        ScanResult result;
        result.decided = in.size;
        if (!data_ || !context_) {
            result.error = "no memory for the expression's match data";
            return result;
        }
        // Before the region's end the bytes go on: an unfinished match, `$` or `\b` at the buffer's
        // end is partial, never a hit.
        std::uint32_t options = PCRE2_NOTEMPTY;
        if (!in.atRegionStart) options |= PCRE2_NOTBOL;
        if (in.end != ScanEnd::kRegionEnd) options |= PCRE2_PARTIAL_HARD;
        std::size_t pos = in.from;
        while (pos < in.size) {
            if (in.cancelled != nullptr && in.cancelled->load(std::memory_order_relaxed)) {
                result.decided = pos;
                return result;
            }
            const int rc = pcre2_match(code_, in.bytes, in.size, pos, options, data_.get(), context_.get());
            if (rc == PCRE2_ERROR_NOMATCH) return result;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
            if (rc == PCRE2_ERROR_PARTIAL) {
                const std::size_t start = ovector[0];
                if (in.end == ScanEnd::kFlush) return result;  // nothing more will come to finish it
                // Longer than a scan keeps: this start gives no hit; later ones still may.
                if (in.size - start > kMaxExpressionHit) {
                    pos = start + 1;
                    continue;
                }
                result.decided = start;
                return result;
            }
            if (rc < 0) {
                result.error = ErrorText(rc);
                return result;
            }
            const std::size_t start = ovector[0];
            const std::size_t end = ovector[1];
            if (in.end == ScanEnd::kMore && end + in.keepAfter > in.size) {
                result.decided = start;  // found again, whole, with its context, in the next scan
                return result;
            }
            // Too long to be found in every window it could fall in: never a hit, so that no hit
            // depends on where the windows lie.
            if ((in.address + start) % alignment_ != 0 || end - start > kMaxExpressionHit) {
                pos = start + 1;
                continue;
            }
            if (!found(start, end - start)) {
                result.stopped = true;
                result.decided = end;
                return result;
            }
            pos = end;
        }
        return result;
    }

private:
    const pcre2_code* code_;
    std::uint32_t alignment_;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context_;
    std::unique_ptr<pcre2_jit_stack, JitStackFree> stack_;
};

class ExpressionMatcher final : public Matcher {
public:
    ExpressionMatcher(std::unique_ptr<pcre2_code, CodeFree> code, std::size_t lookBehind, std::uint32_t alignment)
        : code_(std::move(code)), lookBehind_(lookBehind), alignment_(alignment)
    {
    }
    [[nodiscard]] MatcherKind Kind() const override { return MatcherKind::kExpression; }
    [[nodiscard]] std::size_t LongestHit() const override { return kMaxExpressionHit; }
    [[nodiscard]] std::size_t LookBehind() const override { return lookBehind_; }
    [[nodiscard]] std::unique_ptr<Scanner> NewScanner() const override
    {
        return std::make_unique<ExpressionScanner>(code_.get(), alignment_);
    }

private:
    std::unique_ptr<pcre2_code, CodeFree> code_;
    std::size_t lookBehind_;
    std::uint32_t alignment_;
};

}  // namespace

CompiledPattern CompileExpression(std::string_view text, bool caseless, std::uint32_t alignment)
{
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // Memory is bytes: a pattern may not switch itself into UTF mode, which would reject them.
    const std::uint32_t options = PCRE2_NEVER_UTF | (caseless ? PCRE2_CASELESS : 0u);
    std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                                             options, &errorCode, &errorOffset, nullptr));
    if (!code) return {nullptr, PatternError{ErrorText(errorCode), static_cast<std::size_t>(errorOffset), {}}};
    // Without the partial-hard code PCRE2 would quietly interpret every partial match; where JIT
    // is not available at all, the interpreter gives the same hits, only slower.
    static_cast<void>(pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD));
    std::uint32_t lookBehind = 0;
    if (pcre2_pattern_info(code.get(), PCRE2_INFO_MAXLOOKBEHIND, &lookBehind) != 0) lookBehind = 0;
    return {std::make_shared<ExpressionMatcher>(std::move(code), lookBehind, alignment), std::nullopt};
}

}  // namespace kx::search
