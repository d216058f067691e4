#pragma once

#include <chrono>
#include <cstdint>

#include "memory/JobControl.h"
#include "search/SearchPattern.h"
#include "search/SearchScope.h"
#include "search/Searcher.h"

namespace kx {
class MemorySource;
}

namespace kx::search {

struct ProcessSearchRequest {
    PatternSpec pattern;
    SearchScope scope;
    std::uint64_t maxHits = kDefaultMaxHits;
};

// How a search of a source's selected process runs.
enum class SearchRoute {
    kHere,          // this machine's process, read here
    kOnPeer,        // the peer searches its process and sends the results
    kThroughReads,  // the peer cannot search: its memory is read through the link and searched here
};
[[nodiscard]] SearchRoute RouteFor(MemorySource& source);

// How long a search on the peer may stay silent before it counts as lost (the peer reports
// progress four times a second while it searches).
inline constexpr std::chrono::seconds kPeerSilenceLimit{30};

// Searches the selected process of source over the map of its last walk (the peer walks its
// own when it searches), calling the sink on this thread. Blocks until the search ends: at its
// end, at the cap, by control's cancel flag, or when the sink stops it. A pattern that does not
// compile, a process that cannot be opened or a link that ends are in summary.error.
SearchSummary SearchProcess(MemorySource& source, const ProcessSearchRequest& request, SearchSink& sink,
                            JobControl& control, std::chrono::milliseconds silenceLimit = kPeerSilenceLimit);

}  // namespace kx::search
