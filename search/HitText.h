#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "memory/Records.h"
#include "search/Searcher.h"

namespace kx::search {

// Where a hit lies as one text: "libc.so.6+1A2B0", or outside modules "7F1234560000+10" (the
// region's base with the source's digits). Module names are as the process has them; whoever
// prints them to a terminal escapes them.
[[nodiscard]] std::string PlaceText(std::span<const ModuleEntry> modules, const Hit& hit, int digits);

// One line of the hit list: "ADDRESS PLACE".
[[nodiscard]] std::string HitLine(std::span<const ModuleEntry> modules, const Hit& hit, int digits);

// Bytes as lowercase hex digits, two per byte, no spaces.
[[nodiscard]] std::string HexDigits(std::span<const std::uint8_t> bytes);

// The --json object of a hit: address, length, module and offset (or region and offset), the
// region's base, and the context's address and bytes (hex digits). Addresses are hex texts
// as the tool prints and takes them.
[[nodiscard]] nlohmann::json HitJson(std::span<const ModuleEntry> modules, const Hit& hit, int digits);

// The hit's own bytes as far as its context holds them.
[[nodiscard]] std::span<const std::uint8_t> HitBytes(const Hit& hit);

}  // namespace kx::search
