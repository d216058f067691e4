#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "net/FrameReassembler.h"
#include "net/JobSlot.h"
#include "net/NetEndpoint.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerDispatch.h"
#include "tests/support/FakeProcessServices.h"

namespace kx::test {

// The machine a test link serves: a fake with a small process below 4 GiB, one whose map
// reaches above it, one that cannot be opened.
inline constexpr ProcessId kServedPid = 4;
inline constexpr ProcessId kServedWidePid = 8;
inline constexpr ProcessId kServedLockedPid = 17;
inline constexpr ProcessId kServedMissingPid = 999;
inline constexpr Address kServedHighBase = 0x7F12'3456'0000;
inline constexpr Address kServedHugeBase = 0x7E00'0000'0000;  // a region of a terabyte

struct ServedMachine {
    FakeProcessServices* fake = nullptr;  // owned by source
    std::unique_ptr<LocalMemorySource> source;
};
[[nodiscard]] ServedMachine MakeServedMachine();

// An endpoint that appends everything queued on it to one byte stream, as a socket would carry
// it, and keeps account of how payloads were handed over.
class RecordingEndpoint : public NetEndpoint {
public:
    int SendFrame(const std::uint8_t* data, std::size_t length) override;
    int SendPiece(const std::uint8_t* data, std::size_t length, int flush) override;
    int SendPieceOwned(std::vector<std::uint8_t>&& data, int flush) override;
    int SendPieceMade(std::unique_ptr<PieceSource> source, int flush) override;

    // Takes what was queued so far.
    [[nodiscard]] std::vector<std::uint8_t> Take();
    // Whether anything is queued.
    [[nodiscard]] bool Pending() const;
    // The bodies of the stream so far, cut by the reassembler (the stream is left alone).
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> Bodies() const;

    std::atomic<int> ownedPieces{0};
    std::atomic<int> madePieces{0};
    std::atomic<std::size_t> largestCopiedPiece{0};
    std::atomic<int> piecesOutsideSocketLock{0};
    // Called after bytes are queued, without the stream's lock.
    std::function<void()> onQueued;
    // Jobs run on the slot's thread when set, inline otherwise.
    bool jobsOnThread = false;
    [[nodiscard]] JobSlot* Jobs() override { return jobsOnThread ? &jobs_ : nullptr; }
    void JoinJobs() { jobs_.CancelAndJoin(); }

private:
    void Append(const std::uint8_t* data, std::size_t length);

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> stream_;
    JobSlot jobs_;  // last: joined before the stream goes
};

struct LoopbackOptions {
    bool wideClient = true;  // the client's hello asks for the wide requests
    bool wideServer = true;  // the server acknowledges them
    DispatchOptions dispatch;
    unsigned seed = 1;           // how the byte streams are cut into pieces
    std::size_t maxPiece = 700;  // largest piece handed to a reassembler
    // Families of our own requests the dispatch serves (added before the hello).
    std::function<void(ServerDispatch&)> addFeatures;
    // The server side runs jobs on a thread of their own, as a served connection does; without
    // it they run inline.
    bool jobThread = true;
};

// A link between a remote source and a dispatch over a local source, in memory: the bytes each
// side queues are cut into random pieces and reassembled on a thread of the link's own, which
// plays the client's and the connection's receiving side. Keep-alives and the hello are handled
// here as the transport handles them.
class LoopbackLink {
public:
    LoopbackLink(RemoteMemorySource& remote, const LocalMemorySource& served, LoopbackOptions options = {});
    ~LoopbackLink();
    LoopbackLink(const LoopbackLink&) = delete;
    LoopbackLink& operator=(const LoopbackLink&) = delete;

    // Reports the link coming up and queues the hello; returns when the hello is answered (or,
    // with a classic side, handed over).
    void Start();
    // Ends the thread and detaches the remote source; no report is made.
    void Stop();
    // The link ends by itself: the remote source hears LinkDown.
    void Break();
    // Replies are kept back while held and delivered when released.
    void HoldReplies(bool hold);
    // Replies are thrown away while dropping.
    void DropReplies(bool drop);
    // True when the last hello carried a foreign version and the server side closed.
    [[nodiscard]] bool ServerClosed() const { return serverClosed_.load(); }

    [[nodiscard]] RecordingEndpoint& ClientEndpoint() { return client_; }

private:
    void Run();
    void Wake();
    void Pump(RecordingEndpoint& from, FrameReassembler& into, const FrameReassembler::BodySink& sink);
    bool ToServer(std::span<const std::uint8_t> body);
    bool ToClient(std::span<const std::uint8_t> body);

    RemoteMemorySource& remote_;
    ServerDispatch dispatch_;
    LoopbackOptions options_;
    RecordingEndpoint client_;  // what the remote source sends
    RecordingEndpoint server_;  // what the dispatch sends
    FrameReassembler serverIntake_{kMaxRequestBody};
    FrameReassembler clientIntake_{kMaxReplyBody};
    std::mt19937 rng_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stop_ = false;
    bool hold_ = false;
    bool drop_ = false;
    bool stopped_ = false;
    std::atomic<int> hellosAnswered_{0};
    std::atomic<bool> serverClosed_{false};
    std::thread thread_;
};

// A test of a remote source linked in memory to the served machine: LinkWith starts a link with
// a fresh remote source (an earlier link goes first), and the link stops with the test.
class LinkedSourceTest : public ::testing::Test {
protected:
    void LinkWith(const LoopbackOptions& options,
                  RemoteTimings timings = {std::chrono::milliseconds(10), 500, 500})
    {
        link.reset();
        remote = std::make_unique<RemoteMemorySource>(nullptr, timings);
        link = std::make_unique<LoopbackLink>(*remote, *machine.source, options);
        link->Start();
    }
    void TearDown() override
    {
        if (link) link->Stop();
    }

    ServedMachine machine = MakeServedMachine();
    std::unique_ptr<RemoteMemorySource> remote;
    std::unique_ptr<LoopbackLink> link;
};

}  // namespace kx::test
