#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kx {

// kestrelux-cli: args exclude the program name. Returns the exit status: 0 success, 1 the
// operation failed, 2 bad usage. Every failure writes one line to err.
[[nodiscard]] int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         bool colourTerminal);

}  // namespace kx
