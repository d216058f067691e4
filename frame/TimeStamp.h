#pragma once

#include <ctime>
#include <string>

namespace kx {

// "%d/%d/%d %d:%d:%d": year, month 1..12, day, hour, minute, second, none zero-padded.
[[nodiscard]] std::string FormatTimeStamp(const std::tm& local);
// The same for a time value in local time; empty when the conversion fails.
[[nodiscard]] std::string FormatTimeStamp(std::time_t when);

}  // namespace kx
