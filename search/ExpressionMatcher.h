#pragma once

#include <cstdint>
#include <string_view>

#include "search/SearchPattern.h"

namespace kx::search {

// A regular expression over bytes (PCRE2, no UTF mode, compiled for JIT with hard partial
// matching so that a match crossing a window edge is carried into the next window). `^` and `$`
// stand for the region's first byte and its end; `.` is any byte but a line feed, as PCRE2 has
// it. Empty matches are no hits.
[[nodiscard]] CompiledPattern CompileExpression(std::string_view text, bool caseless, std::uint32_t alignment);

}  // namespace kx::search
