#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/CliSupport.h"

namespace kx::cli {

// list [--all] [--json]: the processes this user may open, with --all also those that cannot be
// opened and why; --json one object per process.
[[nodiscard]] int ListProcessesWithDetail(const std::vector<std::string>& args, CommandContext& context);

// map PID [--json [--smaps]]
struct MapOptions {
    std::string pidText;
    bool json = false;
    bool smaps = false;
};
// nullopt after setting error (a usage line).
[[nodiscard]] std::optional<MapOptions> ParseMapOptions(const std::vector<std::string>& args, std::string& error);
// The process's map as JSON lines, once the document walked it: a module object per module, then
// a region object per region with the kernel's detail of its mapping (and its figures with
// smaps).
[[nodiscard]] int WriteMapJson(CommandContext& context, bool smaps);

}  // namespace kx::cli
