/*
 * Turns reported OS versions into codes, detects this machine's code, caches it on first query,
 * and rotates or clears a source's map lists.
 */
#include "memory/MemorySource.h"

#include <sys/utsname.h>

#include <cstring>
#include <utility>

namespace kx {

std::int32_t OsCodeFromVersion(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor)
{
    switch (platformId) {
        case 0:
            return 1;
        case 1:
            return minor == 0 ? 3 : 4;
        case 2:
            // For platform 2, major 4 gives 5 (kNt4); majors other than 3, 4 and 5 give 7.
            if (major == 3) return 2;
            if (major == 4) return 5;
            if (major == 5) return 6;
            return 7;
        default:
            return 0;
    }
}

std::int32_t DetectThisMachineOsVersion()
{
    utsname name{};
    if (uname(&name) != 0) return os_code::kUnknown;
    if (std::strcmp(name.sysname, "Linux") != 0 || std::strcmp(name.machine, "x86_64") != 0) {
        return os_code::kUnknown;
    }
    return os_code::kLinux64;
}

std::int32_t OsVersionInfo::QueryOsVersion()
{
    // A failed detection leaves 0 stored, so the next query detects again.
    if (osVersion == 0) osVersion = DetectOsVersion();
    return osVersion;
}

void MemorySource::RotateMaps()
{
    // The current lists become the previous ones and are left empty; the older previous lists are
    // dropped.
    previousModules = std::exchange(modules, {});
    previousRegions = std::exchange(regions, {});
}

void MemorySource::ClearMaps()
{
    modules = {};
    regions = {};
    previousModules = {};
    previousRegions = {};
}

}  // namespace kx
