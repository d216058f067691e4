/*
 * Prepares and runs a search of the selected process, choosing from the source's type and the
 * peer's flags whether to search here or have the peer search. PrepareSearch compiles the pattern
 * and takes the pid; for a search run here it also resolves the scope to ranges and opens a
 * reader. It records the first problem in error_. Run then fails through the sink, calls
 * RunSearch, or drives SearchOnPeer. SearchOnPeer starts a job on the peer. JobFrames queues the
 * job's frames from the client's thread and hands them to the thread that called Run, so every
 * sink call happens on that thread. Failed and SearchOnPeer each call sink.Finish once before
 * returning.
 */
#include "search/ProcessSearch.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "memory/MemorySource.h"
#include "net/RemoteMemorySource.h"
#include "net/Wire.h"
#include "search/Matcher.h"
#include "search/SearchWire.h"

namespace kx::search {

namespace {

// Each wait for a frame lasts at most this long, so the loop re-checks cancellation and the grace
// and silence clocks about every 50 ms even when no frame comes.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// After a cancel is sent, the peer has this long to send its end before the job is dropped.
constexpr auto kCancelGrace = std::chrono::seconds(2);

// A search that ends with only an error still gets its Finish: the sink sees a default summary
// carrying the error, and the same summary is returned.
SearchSummary Failed(SearchSink& sink, std::string error)
{
    SearchSummary summary;
    summary.error = std::move(error);
    sink.Finish(summary);
    return summary;
}

// The frames of a search on the peer, taken on the client's thread and handed to the thread that
// asked, so its sink sees them as a search here would show them.
class JobFrames final : public RemoteJobSink {
public:
    // kNothing means the wait timed out with the queue empty and the link still up.
    enum class Next { kFrame, kLinkLost, kNothing };

    // Runs on the client's thread and copies the body into the queue, so the waiting thread owns
    // its frame.
    void OnJobFrame(std::span<const std::uint8_t> body) override
    {
        std::lock_guard guard(lock_);
        frames_.emplace_back(body.begin(), body.end());
        arrived_.notify_one();
    }
    void OnJobLinkLost() override
    {
        std::lock_guard guard(lock_);
        lost_ = true;
        arrived_.notify_one();
    }
    // The next frame, or the link's end, within wait.
    Next Wait(std::chrono::milliseconds wait, std::vector<std::uint8_t>& frame)
    {
        std::unique_lock guard(lock_);
        // The predicate covers spurious wakeups. Queued frames are handed out before a loss is
        // reported, so results that arrived before the link ended are not dropped.
        arrived_.wait_for(guard, wait, [&] { return !frames_.empty() || lost_; });
        if (!frames_.empty()) {
            frame = std::move(frames_.front());
            frames_.pop_front();
            return Next::kFrame;
        }
        return lost_ ? Next::kLinkLost : Next::kNothing;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::vector<std::uint8_t>> frames_;
    bool lost_ = false;
};

SearchSummary SearchOnPeer(RemoteMemorySource& remote, ProcessId pid, const ProcessSearchRequest& request,
                           SearchSink& sink, JobControl& control, std::chrono::milliseconds silenceLimit)
{
    const auto frames = std::make_shared<JobFrames>();
    const SearchRequest wire{pid, request.scope, request.pattern, request.maxHits};
    // The job is named by its result and end message types; frames, shared with the client,
    // receives its frames.
    if (!remote.StartJob(EncodeSearchRequest(wire), MsgSearchResults, MsgSearchDone, frames)) {
        return Failed(sink, "the search could not be sent to the peer");
    }
    SearchSummary summary;
    std::uint64_t delivered = 0;
    std::uint32_t unreadable = 0;
    bool sinkStopped = false;
    bool cancelSent = false;
    // cancelledAt means something only once cancelSent is true.
    auto cancelledAt = std::chrono::steady_clock::now();
    auto lastFrame = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> frame;
    while (true) {
        // A sink that stops is treated like a cancel: the peer is told once. Later hits are
        // skipped, but unreadable regions and progress still reach the sink.
        if (!cancelSent && (control.Cancelled() || sinkStopped)) {
            remote.CancelJob();
            cancelSent = true;
            cancelledAt = std::chrono::steady_clock::now();
        }
        // A peer ends a cancelled search within a window; one that does not (a link stopped
        // without a word) is not waited for.
        if (cancelSent && std::chrono::steady_clock::now() - cancelledAt > kCancelGrace) {
            // cancelled comes from control here, so a search stopped only by the sink is not
            // reported as cancelled.
            remote.EndJob();
            summary.cancelled = control.Cancelled();
            break;
        }
        const JobFrames::Next next = frames->Wait(kWaitStep, frame);
        if (next == JobFrames::Next::kLinkLost) {
            summary.error = "the link ended during the search";
            break;
        }
        if (next == JobFrames::Next::kNothing) {
            // Silence is measured from the last frame of any kind, so progress-only chunks keep a
            // long search alive.
            if (std::chrono::steady_clock::now() - lastFrame < silenceLimit) continue;
            remote.CancelJob();
            remote.EndJob();
            summary.error = "the peer stopped answering during the search";
            break;
        }
        lastFrame = std::chrono::steady_clock::now();
        // Any frame that is not a result chunk is taken as the search's end.
        if (wire::BodyType(frame) == MsgSearchResults) {
            const auto chunk = DecodeResultChunk(frame);
            if (!chunk) {
                remote.CancelJob();
                remote.EndJob();
                summary.error = "the peer sent a malformed search result";
                break;
            }
            // The peer's latest totals replace the counters; they are not added up.
            control.total.store(chunk->total, std::memory_order_relaxed);
            control.done.store(chunk->done, std::memory_order_relaxed);
            for (const ResultRecord& record : chunk->records) {
                if (const Hit* hit = std::get_if<Hit>(&record)) {
                    if (sinkStopped) continue;
                    if (sink.OnHit(*hit)) {
                        ++delivered;
                    } else {
                        sinkStopped = true;
                    }
                } else {
                    ++unreadable;
                    sink.OnRegionUnreadable(std::get<UnreadableRegion>(record));
                }
            }
            sink.OnProgress(chunk->done, chunk->total);
            continue;
        }
        const auto done = DecodeSearchDone(frame);
        if (!done) {
            summary.error = "the peer sent a malformed end of the search";
        } else if (done->status != DoneStatus::kRan) {
            summary.error = done->summary.error.empty() ? "the peer refused the search" : done->summary.error;
        } else {
            // The peer's whole summary is taken, then done is set equal to total so progress shows
            // complete.
            summary = done->summary;
            control.total.store(summary.bytesToSearch, std::memory_order_relaxed);
            control.done.store(summary.bytesToSearch, std::memory_order_relaxed);
        }
        break;
    }
    // What this side saw is what the sink was given.
    summary.hits = delivered;
    // Takes the larger of the peer's count and the records delivered here; for example, a peer
    // count of 3 with 5 records seen gives 5.
    summary.unreadable = std::max(summary.unreadable, unreadable);
    // Stays true only while the caller's control says cancelled, not for a stop that began at the
    // sink.
    summary.cancelled = summary.cancelled && control.Cancelled();
    sink.Finish(summary);
    return summary;
}

}  // namespace

// Only a RemoteMemorySource can route to a peer. Any other source searches here, and a peer
// without the search flag is read through the link.
SearchRoute RouteFor(MemorySource& source)
{
    auto* remote = dynamic_cast<RemoteMemorySource*>(&source);
    if (remote == nullptr) return SearchRoute::kHere;
    return remote->PeerHas(peer_flag::kSearch) ? SearchRoute::kOnPeer : SearchRoute::kThroughReads;
}

PreparedSearch::PreparedSearch() = default;
PreparedSearch::PreparedSearch(PreparedSearch&&) noexcept = default;
PreparedSearch& PreparedSearch::operator=(PreparedSearch&&) noexcept = default;
PreparedSearch::~PreparedSearch() = default;

// The pattern is compiled before the pid is checked, so a bad pattern's error wins over "no
// process". A peer search needs no ranges or reader, since the scope travels in the request.
PreparedSearch PrepareSearch(MemorySource& source, const ProcessSearchRequest& request)
{
    PreparedSearch prepared;
    prepared.request_ = request;
    prepared.route_ = RouteFor(source);
    prepared.pid_ = source.GetSelectedProcess();
    CompiledPattern compiled = CompilePattern(request.pattern);
    if (compiled.error) {
        prepared.error_ = compiled.error->message;
        return prepared;
    }
    prepared.matcher_ = std::move(compiled.matcher);
    if (prepared.pid_ == 0) {
        prepared.error_ = "no process is selected";
        return prepared;
    }
    if (prepared.route_ == SearchRoute::kOnPeer) {
        // The cast holds because kOnPeer comes only from RouteFor's successful dynamic_cast on
        // this same source.
        prepared.remote_ = static_cast<RemoteMemorySource*>(&source);
        return prepared;
    }
    // Ranges are taken now so that the run does not read the source's lists.
    prepared.ranges_ = ResolveScope(source.regions, source.modules, request.scope);
    prepared.reader_ = source.OpenRangeReader();
    if (!prepared.reader_) prepared.error_ = "the process cannot be opened";
    return prepared;
}

// A stored error wins over everything else. The peer route ignores the matcher and ranges. The
// other two routes go through RunSearch with the reader, carrying only maxHits as a limit.
SearchSummary PreparedSearch::Run(SearchSink& sink, JobControl& control, std::chrono::milliseconds silenceLimit)
{
    if (!error_.empty()) return Failed(sink, error_);
    if (route_ == SearchRoute::kOnPeer) {
        return SearchOnPeer(*remote_, pid_, request_, sink, control, silenceLimit);
    }
    SearchLimits limits;
    limits.maxHits = request_.maxHits;
    return RunSearch(*reader_, ranges_, *matcher_, sink, control, limits);
}

SearchSummary SearchProcess(MemorySource& source, const ProcessSearchRequest& request, SearchSink& sink,
                            JobControl& control, std::chrono::milliseconds silenceLimit)
{
    return PrepareSearch(source, request).Run(sink, control, silenceLimit);
}

}  // namespace kx::search
