#pragma once

// A search sink that keeps everything it is given, for the search tests and benchmarks; it can
// cancel the search or stop it at a chosen moment.

#include <cstdint>
#include <functional>
#include <vector>

#include "memory/JobControl.h"
#include "search/Searcher.h"

namespace kx::test {

class RecordingSink : public search::SearchSink {
public:
    bool OnHit(const search::Hit& hit) override
    {
        hits.push_back(hit);
        if (onHit) return onHit(hit);
        return true;
    }
    void OnRegionUnreadable(const search::UnreadableRegion& region) override { unreadable.push_back(region); }
    void OnProgress(std::uint64_t done, std::uint64_t total) override
    {
        ++progressReports;
        if (onProgress) onProgress(done, total);
    }
    void Finish(const search::SearchSummary& s) override
    {
        ++finishes;
        summary = s;
    }

    [[nodiscard]] std::vector<Address> Addresses() const
    {
        std::vector<Address> out;
        for (const search::Hit& hit : hits) out.push_back(hit.address);
        return out;
    }
    [[nodiscard]] std::vector<Address> UnreadableBases() const
    {
        std::vector<Address> out;
        for (const search::UnreadableRegion& region : unreadable) out.push_back(region.base);
        return out;
    }

    std::vector<search::Hit> hits;
    std::vector<search::UnreadableRegion> unreadable;
    search::SearchSummary summary;
    int finishes = 0;
    int progressReports = 0;
    std::function<bool(const search::Hit&)> onHit;
    std::function<void(std::uint64_t, std::uint64_t)> onProgress;
};

}  // namespace kx::test
