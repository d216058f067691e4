#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/CliSupport.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"

namespace kx::cli {

// `snapshot PID FILE [--module NAME]` and `diff A B [--json]`.
int RunSnapshotCommand(const std::vector<std::string>& args, CommandContext& context);
int RunDiffCommand(const std::vector<std::string>& args, CommandContext& context);

inline constexpr std::string_view kSnapshotUsage =
    "  snapshot PID FILE [--module NAME]\n"
    "                                saves the map and every readable region's bytes (or one\n"
    "                                module's) to FILE; says what was saved on stderr\n";
inline constexpr std::string_view kDiffUsage =
    "  diff A B [--json]             A and B are snapshot files or a PID (the live process):\n"
    "                                the map differences (+, -, ~), then one line ADDRESS LENGTH\n"
    "                                (hexadecimal) per changed byte range; exit 0 equal,\n"
    "                                1 they differ, 2 error\n";

// A process of the machine the context reads (this one, or the peer's with --remote), walked,
// with a reader of its memory.
struct LiveProcess {
    ProcessId pid = 0;
    std::string name;
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    std::unique_ptr<RangeReader> reader;
    int addressBits = 48;
};
// Opens it or says why on stderr; failureStatus is what the caller exits with then.
[[nodiscard]] bool OpenLiveProcess(CommandContext& context, ProcessId pid, LiveProcess& out, int failureStatus,
                                   int& status);

}  // namespace kx::cli
