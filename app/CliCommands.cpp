/*
 * Holds the table of feature subcommands, each a name, a usage text and a handler. RunCommand
 * looks a command up in it by name, and --help prints each usage text after the main one.
 */
#include <array>

#include "app/CliInspect.h"
#include "app/CliSearch.h"
#include "app/CliSnapshot.h"
#include "app/CliSupport.h"

namespace kx::cli {

// The array is a function-local static, built on the first call, so the returned span stays valid
// for the rest of the program.
std::span<const Subcommand> FeatureCommands()
{
    // One row per feature subcommand; the handlers live in files of their own.
    static const std::array commands{
        Subcommand{"inspect",
                   "  inspect PID ADDRESS [--big-endian] [--json]\n"
                   "                                the bytes at ADDRESS as every type of the data\n"
                   "                                inspector, one TYPE VALUE line each\n",
                   RunInspectCommand},
        Subcommand{"watch",
                   "  watch PID ADDRESS [LENGTH] [--interval MS] [--count N]\n"
                   "                                a hex dump of LENGTH bytes (256), then one line\n"
                   "                                per row whenever its bytes change; ends after N\n"
                   "                                changes, on SIGINT, or with status 1 when the\n"
                   "                                process or the region goes\n",
                   RunWatchCommand},
        Subcommand{"search", kSearchUsage, RunSearchCommand},
        Subcommand{"snapshot", kSnapshotUsage, RunSnapshotCommand},
        Subcommand{"diff", kDiffUsage, RunDiffCommand},
    };
    return commands;
}

}  // namespace kx::cli
