#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class ProcessServices;

// kestrelux-cli: args exclude the program name. Returns the exit status: 0 success, 1 the
// operation failed, 2 bad usage. Every failure writes one line to err. `outFd`: the descriptor
// under `out`, when it has one (the tool's standard output): a region read over a link then goes
// to it straight from the link.
[[nodiscard]] int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         bool colourTerminal, int outFd = -1);
// The same over given process services (tests script a fake).
[[nodiscard]] int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         bool colourTerminal, std::unique_ptr<ProcessServices> services);

}  // namespace kx
