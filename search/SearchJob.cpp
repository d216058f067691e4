/*
 * Runs a prepared search on a worker thread whose collector appends hits, unreadable regions and
 * the summary to a mutex-guarded batch; Take swaps that batch out and adds the byte counters read
 * from the shared job control.
 */
#include "search/SearchJob.h"

#include <utility>

namespace kx::search {

SearchJob::SearchJob(PreparedSearch prepared, std::chrono::milliseconds silenceLimit)
    : thread_([this, prepared = std::move(prepared), silenceLimit]() mutable {
          static_cast<void>(prepared.Run(collector_, control_, silenceLimit));
      })
{
}

SearchJob::~SearchJob()
{
    // Cancel comes before the join, so the search stops soon and the thread, which writes into
    // pending_ through collector_, ends before those members are destroyed.
    control_.Cancel();
    if (thread_.joinable()) thread_.join();
}

bool SearchJob::Collector::OnHit(const Hit& hit)
{
    const std::lock_guard guard(job_.lock_);
    job_.pending_.hits.push_back(hit);
    return true;
}

void SearchJob::Collector::OnRegionUnreadable(const UnreadableRegion& region)
{
    const std::lock_guard guard(job_.lock_);
    job_.pending_.unreadable.push_back(region);
}

void SearchJob::Collector::Finish(const SearchSummary& summary)
{
    const std::lock_guard guard(job_.lock_);
    job_.pending_.finished = summary;
}

SearchJob::News SearchJob::Take()
{
    News news;
    {
        const std::lock_guard guard(lock_);
        news = std::exchange(pending_, News{});
    }
    news.done = control_.done.load(std::memory_order_relaxed);
    news.total = control_.total.load(std::memory_order_relaxed);
    return news;
}

}  // namespace kx::search
