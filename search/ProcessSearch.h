#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory/JobControl.h"
#include "memory/RangeReader.h"
#include "search/SearchPattern.h"
#include "search/SearchScope.h"
#include "search/Searcher.h"

namespace kx {
class MemorySource;
class RemoteMemorySource;
}

namespace kx::search {

class Matcher;

struct ProcessSearchRequest {
    PatternQuery pattern;
    SearchScope scope;
    std::uint64_t maxHits = kDefaultMaxHits;
    friend bool operator==(const ProcessSearchRequest&, const ProcessSearchRequest&) = default;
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

// A search made ready on the thread that owns the source (the pattern compiled, the scope's
// ranges taken from the map of the last walk, a reader opened), so that it can run on another:
// the source's lists may change under a running search without harm.
class PreparedSearch {
public:
    PreparedSearch();
    PreparedSearch(PreparedSearch&&) noexcept;
    PreparedSearch& operator=(PreparedSearch&&) noexcept;
    ~PreparedSearch();

    // Why it cannot run (a pattern that does not compile, no process); empty when it can.
    [[nodiscard]] const std::string& Error() const { return error_; }
    [[nodiscard]] SearchRoute Route() const { return route_; }
    [[nodiscard]] const ProcessSearchRequest& Request() const { return request_; }

    // Runs once, calling the sink on this thread, and blocks until the search ends: at its end,
    // at the cap, by control's cancel flag, or when the sink stops it. A search that cannot run
    // (or a link that ends) finishes at once with summary.error.
    SearchSummary Run(SearchSink& sink, JobControl& control, std::chrono::milliseconds silenceLimit = kPeerSilenceLimit);

private:
    friend PreparedSearch PrepareSearch(MemorySource& source, const ProcessSearchRequest& request);

    ProcessSearchRequest request_;
    SearchRoute route_ = SearchRoute::kHere;
    std::string error_;
    ProcessId pid_ = 0;
    std::shared_ptr<const Matcher> matcher_;
    std::vector<SearchRange> ranges_;
    std::unique_ptr<RangeReader> reader_;
    RemoteMemorySource* remote_ = nullptr;
};

[[nodiscard]] PreparedSearch PrepareSearch(MemorySource& source, const ProcessSearchRequest& request);

// PrepareSearch and Run on this thread.
SearchSummary SearchProcess(MemorySource& source, const ProcessSearchRequest& request, SearchSink& sink,
                            JobControl& control, std::chrono::milliseconds silenceLimit = kPeerSilenceLimit);

}  // namespace kx::search
