#include "search/SearchFeature.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory/JobControl.h"
#include "memory/LocalMemorySource.h"
#include "net/JobSlot.h"
#include "net/NetEndpoint.h"
#include "net/Wire.h"
#include "search/Matcher.h"
#include "search/SearchWire.h"

namespace kx::search {

namespace {

// A results chunk goes out at least this often while a search runs, so the peer sees progress
// and knows the search is alive.
constexpr auto kProgressPeriod = std::chrono::milliseconds(250);
// How long a chunk waits for the peer to take in what is queued before the search gives up on
// it: as long as a served request may take.
constexpr auto kRoomWait = std::chrono::seconds(30);

bool Send(NetEndpoint& connection, const std::vector<std::uint8_t>& body)
{
    return connection.SendFrame(body.data(), body.size()) == 1;
}

void SendDone(NetEndpoint& connection, DoneStatus status, std::string message)
{
    SearchDone done;
    done.status = status;
    done.summary.error = std::move(message);
    static_cast<void>(Send(connection, EncodeSearchDone(done)));
}

// Batches the search's results into chunks and ends with the done frame.
class ChunkSink final : public SearchSink {
public:
    explicit ChunkSink(NetEndpoint& connection) : connection_(connection) {}

    bool OnHit(const Hit& hit) override
    {
        writer_.Add(hit);
        SendIfDue();
        return !broken_;
    }
    void OnRegionUnreadable(const UnreadableRegion& region) override
    {
        writer_.Add(region);
        SendIfDue();
    }
    void OnProgress(std::uint64_t done, std::uint64_t total) override
    {
        done_ = done;
        total_ = total;
        SendIfDue();
    }
    void Finish(const SearchSummary& summary) override
    {
        if (writer_.Records() > 0) SendChunk();
        SearchDone done;
        done.summary = summary;
        static_cast<void>(Send(connection_, EncodeSearchDone(done)));
    }

private:
    void SendIfDue()
    {
        if (writer_.Bytes() >= kResultsChunkTarget || Clock::now() - lastSent_ >= kProgressPeriod) SendChunk();
    }
    void SendChunk()
    {
        // Answers never pile up behind a peer that does not read: the search waits, or stops.
        if (broken_ || !connection_.WaitForRoom(Clock::now() + kRoomWait) ||
            !Send(connection_, writer_.Take(done_, total_))) {
            broken_ = true;
        }
        lastSent_ = Clock::now();
    }

    using Clock = std::chrono::steady_clock;
    NetEndpoint& connection_;
    ResultChunkWriter writer_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    Clock::time_point lastSent_ = Clock::now();
    bool broken_ = false;  // the peer is gone: nothing more is found for it
};

void ServeSearch(NetEndpoint& connection, const LocalMemorySource& source, const SearchRequest& request,
                 const std::atomic<bool>& cancelled)
{
    const CompiledPattern compiled = CompilePattern(request.pattern);
    if (compiled.error) {
        SendDone(connection, DoneStatus::kBadPattern,
                 compiled.error->message + " (at " + std::to_string(compiled.error->position) + ")");
        return;
    }
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    auto reader = source.BuildMemoryMap(request.pid, regions, modules) == 1 ? source.OpenRangeReaderFor(request.pid)
                                                                            : nullptr;
    if (!reader) {
        SendDone(connection, DoneStatus::kNoProcess, "process " + std::to_string(request.pid) + " cannot be opened");
        return;
    }
    const std::vector<SearchRange> ranges = ResolveScope(regions, modules, request.scope);
    ChunkSink sink(connection);
    JobControl control;
    SearchLimits limits;
    limits.maxHits = request.maxHits;
    limits.alsoCancelled = &cancelled;
    static_cast<void>(RunSearch(*reader, ranges, *compiled.matcher, sink, control, limits));
}

}  // namespace

std::uint32_t SearchFeature::Flag() const
{
    return peer_flag::kSearch;
}

bool SearchFeature::Handles(std::uint32_t type) const
{
    return type == MsgSearch;
}

void SearchFeature::OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                              const ServeContext& context)
{
    auto request = DecodeSearchRequest(body);
    if (!request) {
        SendDone(connection, DoneStatus::kMalformed, "malformed search request");
        return;
    }
    const LocalMemorySource* source = &context.source;
    auto work = [&connection, source, request = std::move(*request)](const std::atomic<bool>& cancelled) {
        ServeSearch(connection, *source, request, cancelled);
    };
    if (jobs == nullptr) {
        const std::atomic<bool> never{false};
        work(never);
        return;
    }
    if (!jobs->StartWhenFree(work)) SendDone(connection, DoneStatus::kBusy, "another job runs on this link");
}

}  // namespace kx::search
