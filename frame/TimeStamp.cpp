/*
 * Turns a local time into unpadded timestamp text. The time_t overload converts with localtime_r
 * and passes the result to the tm overload.
 */
#include "frame/TimeStamp.h"

#include <cstdio>

namespace kx {

std::string FormatTimeStamp(const std::tm& local)
{
    char buffer[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    const int n = std::snprintf(buffer, sizeof buffer, "%d/%d/%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (n <= 0) return {};
    // snprintf returns the untruncated length, so the copy is capped at the bytes it wrote.
    return std::string(buffer,
                       static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
}

std::string FormatTimeStamp(std::time_t when)
{
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return {};
    return FormatTimeStamp(local);
}

}  // namespace kx
