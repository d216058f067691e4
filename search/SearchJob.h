#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "memory/JobControl.h"
#include "search/ProcessSearch.h"
#include "search/Searcher.h"

namespace kx::search {

// A prepared search running on a thread of its own, so the window stays usable: its results
// gather here and whoever shows them takes them in batches (a timer on the window's thread).
// Destroying the job cancels the search and waits for its end.
class SearchJob {
public:
    explicit SearchJob(PreparedSearch prepared, std::chrono::milliseconds silenceLimit = kPeerSilenceLimit);
    SearchJob(const SearchJob&) = delete;
    SearchJob& operator=(const SearchJob&) = delete;
    ~SearchJob();

    // What came since the last Take.
    struct News {
        std::vector<Hit> hits;
        std::vector<UnreadableRegion> unreadable;
        std::uint64_t done = 0;   // bytes
        std::uint64_t total = 0;  // bytes
        std::optional<SearchSummary> finished;  // once, in the last news
    };
    [[nodiscard]] News Take();
    // Asks the search to stop at its next window; its end still comes as news.
    void Cancel() { control_.Cancel(); }
    [[nodiscard]] bool Cancelling() const { return control_.Cancelled(); }

private:
    class Collector final : public SearchSink {
    public:
        explicit Collector(SearchJob& job) : job_(job) {}
        bool OnHit(const Hit& hit) override;
        void OnRegionUnreadable(const UnreadableRegion& region) override;
        void Finish(const SearchSummary& summary) override;

    private:
        SearchJob& job_;
    };

    JobControl control_;
    Collector collector_{*this};
    std::mutex lock_;  // guards pending_
    News pending_;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace kx::search
