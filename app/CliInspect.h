#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/CliSupport.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"

namespace kx::cli {

// kestrelux-cli inspect PID ADDRESS [--big-endian] [--json]
int RunInspectCommand(const std::vector<std::string>& args, CommandContext& context);
// kestrelux-cli watch PID ADDRESS [LENGTH] [--interval MS] [--count N]
int RunWatchCommand(const std::vector<std::string>& args, CommandContext& context);

// What inspect and watch share: the process they read, opened for reading.
struct OpenedTarget {
    ProcessId pid = 0;
    std::unique_ptr<RangeReader> reader;
    int addressDigits = 12;
};

// Checks the process id, makes sure the process can be opened (here or on the peer) and opens a
// reader of it. walk: the document walks the process too (for where pointers point). False
// after one error line, with the exit status in status.
[[nodiscard]] bool OpenTarget(CommandContext& context, std::string_view pidText, bool walk, OpenedTarget& target,
                              int& status);
// Whether the process still answers, here or on the peer.
[[nodiscard]] bool ProcessAnswers(CommandContext& context, ProcessId pid);
// A hexadecimal address argument, or an error line (status 2).
[[nodiscard]] bool ParseAddressArg(CommandContext& context, std::string_view text, Address& address, int& status);

}  // namespace kx::cli
