#pragma once

#include <string>

#include "memory/Records.h"

namespace kx {

// "%0*X" of an address with the source's digit count; values wider than the digits are shown
// in full.
[[nodiscard]] std::string FormatAddress(Address value, int digits);

// "%08X-%08X (%08X) %s" with the source's digits for the addresses.
void FormatModuleLine(const ModuleEntry& module, std::string& text, int digits = 8);
// Range, size, type word, protection words and the bracketed mapped file name.
void FormatRegionLine(const RegionEntry& region, std::string& text, int digits = 8);

// The tree's region line ends with the region's pseudo-path label ([heap], [anon:NAME]...), after
// the classic text and a blank (the classic text mostly ends with one already).
void AppendRegionLabel(const RegionEntry& region, std::string& text);

inline constexpr int kPropertyRowCount = 8;
// Row 0..7 of a region's property list; false for any other row.
[[nodiscard]] bool FormatPropertyRow(const RegionEntry& region, int row, std::string& name, std::string& value,
                                     int digits = 8);

}  // namespace kx
