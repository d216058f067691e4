#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "memory/JobControl.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"
#include "search/SearchScope.h"

namespace kx::search {

class Matcher;

inline constexpr std::uint64_t kDefaultMaxHits = 100'000;
// Bytes read at a time; memory stays bounded by it (plus an expression's unfinished match).
inline constexpr std::size_t kSearchWindow = std::size_t{1} << 20;
// Bytes of context a hit carries: some before, the hit (at most kContextMost in all), some after.
inline constexpr std::size_t kContextBefore = 16;
inline constexpr std::size_t kContextAfter = 16;
inline constexpr std::size_t kContextMost = 128;

struct Hit {
    Address address = 0;
    std::uint32_t length = 0;
    Address regionBase = 0;
    Address contextAddress = 0;         // of context[0]
    std::vector<std::uint8_t> context;  // within the region and kContextMost long at most
    friend bool operator==(const Hit&, const Hit&) = default;
};

// A region the search could not read (whole, or from `at` on).
struct UnreadableRegion {
    Address base = 0;
    Address size = 0;
    Address at = 0;
    friend bool operator==(const UnreadableRegion&, const UnreadableRegion&) = default;
};

struct SearchSummary {
    std::uint64_t hits = 0;           // handed to the sink
    std::uint64_t bytesSearched = 0;  // read and looked at
    std::uint64_t bytesToSearch = 0;  // in the scope
    std::uint32_t unreadable = 0;     // regions
    bool capped = false;     // more hits exist than the cap let through
    bool cancelled = false;  // stopped by the job's cancel flag
    std::string error;       // the search failed (the matcher, the link, the peer); hits so far stand
    friend bool operator==(const SearchSummary&, const SearchSummary&) = default;
};

// Takes a search's results as they come, on the searching thread.
class SearchSink {
public:
    virtual ~SearchSink() = default;
    // False stops the search (Finish still comes).
    [[nodiscard]] virtual bool OnHit(const Hit& hit) = 0;
    virtual void OnRegionUnreadable(const UnreadableRegion& region) = 0;
    // After every window.
    virtual void OnProgress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // Always last, exactly once.
    virtual void Finish(const SearchSummary& summary) = 0;
};

struct SearchLimits {
    std::uint64_t maxHits = kDefaultMaxHits;
    std::size_t window = kSearchWindow;
    // Also stops the search when set (the link's job flag); the control's own flag always does.
    const std::atomic<bool>* alsoCancelled = nullptr;
};

// Reads the ranges a window at a time and hands every hit to the sink in address order. A hit
// that crosses a window edge is found once; nothing crosses a range's end. A range that cannot be
// read is handed to the sink and counted, and the search goes on with the next one. control
// gets bytes to do at the start and bytes done after every window; its cancel flag (or
// alsoCancelled) stops the search at the next window. Returns what Finish was given.
SearchSummary RunSearch(RangeReader& reader, std::span<const SearchRange> ranges, const Matcher& matcher,
                        SearchSink& sink, JobControl& control, const SearchLimits& limits = {});

}  // namespace kx::search
