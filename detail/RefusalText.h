#pragma once

#include <string>
#include <string_view>

#include "platform/ProcessAccess.h"
#include "ui/Language.h"

namespace kx {

// String ids of the texts that tell why a process cannot be opened (43000 on: Linux detail).
namespace detail_sid {
inline constexpr int kEncodingCommand = 32860;
inline constexpr int kReasonFirst = 43000;       // + the refusal's value: the reason
inline constexpr int kScopeReasonFirst = 43010;  // + the level: the reason under Yama
inline constexpr int kCannotOpen = 43040;        // caption 43041
inline constexpr int kReasonColumn = 43051;
inline constexpr int kReasonsLocalOnly = 43052;
}  // namespace detail_sid

// The reason a process cannot be opened, in a few words ("another user's process").
[[nodiscard]] std::string_view RefusalReason(const ProcessStatus& status, Language language);
// What would allow it, in one sentence.
[[nodiscard]] std::string_view RefusalAdvice(const ProcessStatus& status, Language language);
// The message's line when one is chosen: that it cannot be opened, and why (the advice follows
// on a line of its own).
[[nodiscard]] std::string RefusalMessage(const ProcessStatus& status, Language language);

}  // namespace kx
