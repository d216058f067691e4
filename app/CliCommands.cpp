#include <array>

#include "app/CliSearch.h"
#include "app/CliSupport.h"

namespace kx::cli {

std::span<const Subcommand> FeatureCommands()
{
    // One row per feature subcommand; the handlers live in files of their own.
    static const std::array<Subcommand, 1> commands{{
        {"search", kSearchUsage, RunSearchCommand},
    }};
    return commands;
}

}  // namespace kx::cli
