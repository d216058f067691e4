/*
 * Runs one job on the peer from the calling thread. The client's thread pushes the job's frames
 * into a QueuedFrames queue, and RunPeerJob drains it in short waits, handing chunks to onChunk
 * and passing cancels on. It ends on the done frame, a lost link or 30 seconds of silence. The
 * serving side starts its work with StartServedJob and sends with SendJobFrame.
 */
#include "snapshot/PeerJob.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "net/JobSlot.h"
#include "net/NetEndpoint.h"
#include "net/RemoteMemorySource.h"
#include "net/Wire.h"

namespace kx::snapshot {

namespace {

using Clock = std::chrono::steady_clock;
// A job sends a frame at least this often while it works (its progress); longer silence means
// the peer is gone or stuck.
constexpr auto kPeerSilence = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(50);

// Frames of the job, handed from the client's thread to the waiting one.
class QueuedFrames final : public RemoteJobSink {
public:
    void OnJobFrame(std::span<const std::uint8_t> body) override
    {
        {
            std::lock_guard guard(lock_);
            // Copied, so the waiting thread owns the bytes it takes later.
            frames_.emplace_back(body.begin(), body.end());
        }
        changed_.notify_all();
    }
    void OnJobLinkLost() override
    {
        {
            std::lock_guard guard(lock_);
            lost_ = true;
        }
        changed_.notify_all();
    }
    // Waits a little for frames; returns what came, and whether the link was lost.
    std::deque<std::vector<std::uint8_t>> Take(bool& lost)
    {
        std::unique_lock guard(lock_);
        // The wait is capped at kPoll, so the caller returns regularly to check for a cancel and
        // for silence even when nothing arrives.
        changed_.wait_for(guard, kPoll, [this] { return !frames_.empty() || lost_; });
        lost = lost_;
        // Hands over every queued frame and leaves the queue empty.
        return std::exchange(frames_, {});
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> frames_;
    bool lost_ = false;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> RunPeerJob(
    RemoteMemorySource& remote, const std::vector<std::uint8_t>& body, std::uint32_t chunkType,
    std::uint32_t doneType, JobControl& job, const std::function<bool(std::span<const std::uint8_t>)>& onChunk,
    std::string& error)
{
    auto frames = std::make_shared<QueuedFrames>();
    if (!remote.StartJob(body, chunkType, doneType, frames)) {
        error = "the peer cannot take the job (the link is down, or another job of ours runs there)";
        return std::nullopt;
    }
    bool cancelSent = false;
    if (job.Cancelled()) {
        // Cancelled before it began: the peer hears it right after the request.
        remote.CancelJob();
        cancelSent = true;
    }
    bool malformed = false;
    // Silence counts from the start and resets only when frames arrive.
    auto heard = Clock::now();
    for (;;) {
        bool lost = false;
        auto taken = frames->Take(lost);
        if (!taken.empty()) heard = Clock::now();
        for (const std::vector<std::uint8_t>& frame : taken) {
            const auto type = wire::BodyType(frame);
            if (type == doneType) {
                remote.EndJob();
                if (malformed) {
                    error = "the peer sent a malformed answer";
                    return std::nullopt;
                }
                return frame;
            }
            // A chunk that onChunk rejects marks the answer malformed and cancels the job, which
            // the next pass sends to the peer; later chunks skip onChunk, and the done frame then
            // yields an error.
            if (!malformed && !onChunk(frame)) {
                malformed = true;
                job.Cancel();
            }
        }
        // Frames taken along with the loss are handled first, so a done frame that arrived just
        // before it still counts.
        if (lost) {
            remote.EndJob();
            error = "the link ended before the peer finished";
            return std::nullopt;
        }
        if (job.Cancelled() && !cancelSent) {
            remote.CancelJob();
            cancelSent = true;
        }
        if (Clock::now() - heard > kPeerSilence) {
            // The job is ended right after the cancel, without waiting for a done frame.
            remote.CancelJob();
            remote.EndJob();
            error = "the peer stopped answering";
            return std::nullopt;
        }
    }
}

std::string PeerJobStatusText(std::uint32_t status)
{
    // Any status not listed, 6 included, gets the failure text.
    switch (status) {
        case 1:
            return "cancelled";
        case 2:
            return "the peer is busy with another job of ours";
        case 3:
            return "the process cannot be opened on the remote machine";
        case 4:
            return "the peer refused the request as malformed";
        case 5:
            return "the peer no longer holds the scan (it was ended there)";
        default:
            return "the scan failed on the peer (its cache folder may be full or missing)";
    }
}

bool StartServedJob(JobSlot* jobs, std::function<void(const std::atomic<bool>&)> work)
{
    // Without a slot the work runs here to its end, with a cancel flag that never turns true.
    if (jobs == nullptr) {
        const std::atomic<bool> never{false};
        work(never);
        return true;
    }
    return jobs->StartWhenFree(work);
}

bool SendJobFrame(NetEndpoint& connection, const std::vector<std::uint8_t>& body)
{
    // Only a result of 1 counts as sent.
    return connection.SendFrame(body.data(), body.size()) == 1;
}

}  // namespace kx::snapshot
