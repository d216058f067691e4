#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// Text from outside (process names, command lines, arguments) made safe to print: control bytes
// (C0, DEL and the C1 range, which some terminals take as escape sequences) and bytes that are
// not valid UTF-8 become \xNN, so the text can neither colour nor move the terminal nor break
// a line. Valid UTF-8 is kept as it is.
[[nodiscard]] std::string EscapeTerminalText(std::string_view text);

// An argument as one error line shows it: escaped as above and cut after maxBytes input bytes,
// with "..." when cut.
inline constexpr std::size_t kMaxShownArgument = 40;
[[nodiscard]] std::string ShownArgument(std::string_view text, std::size_t maxBytes = kMaxShownArgument);

}  // namespace kx
