#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/MemorySource.h"
#include "net/FrameReassembler.h"
#include "net/RequestHandler.h"
#include "net/Wire.h"

namespace kx {

class NetEndpoint;

// What the remote source tells its owner (the document).
class RemoteSourceOwner {
public:
    virtual ~RemoteSourceOwner() = default;
    // The link changed state (a LinkStatus); on the client's thread. LinkDown here means the
    // link ended by itself: the owner stores the status and tells the user once.
    virtual void OnRemoteLinkStatus(int status) = 0;
    // A wait for a reply is going on (done false, every try period) or has ended (done true);
    // on the waiting thread.
    virtual void ReportLinkProgress(bool done) = 0;
    // An attempt to link failed, and why; on the client's thread.
    virtual void OnRemoteLinkProblem(LinkProblem problem, const std::string& detail)
    {
        (void)problem, (void)detail;
    }
};

// How the last operation's request fared, apart from what its reply said.
enum class RemoteOutcome {
    Answered,   // a whole reply came (its result may still say the operation failed there)
    NotSent,    // there was no link to send it on
    NoAnswer,   // no (whole) reply within the time
    Closed,     // the link ended while the reply was awaited
    Malformed,  // the reply could not be taken
    Unasked,    // the reply answered another request than the one awaited
};

// Takes the frames of a running job (a search on the peer) on the client's thread.
class RemoteJobSink {
public:
    virtual ~RemoteJobSink() = default;
    // One frame of the job's family, valid during the call; the done frame comes last.
    virtual void OnJobFrame(std::span<const std::uint8_t> body) = 0;
    // The link ended before the done frame.
    virtual void OnJobLinkLost() = 0;
};

// How long a request waits: tries x period, reads longer. Tests pass shorter periods.
struct RemoteTimings {
    std::chrono::milliseconds tryPeriod{100};
    int tries = 100;      // 10 s
    int readTries = 300;  // 30 s
};

// The memory source of another instance: every operation sends one request over the client and
// waits for its reply. Replies are taken in on the client's thread into a staging area and only
// the waiting operation moves them into the shared members, on its own thread, so nothing the
// user interface reads is replaced under it. A reply is paired with its request by order (the
// server answers one request at a time, in order); a reply whose operation has given up is
// taken in and dropped, never handed to a later request.
class RemoteMemorySource : public MemorySource {
public:
    explicit RemoteMemorySource(RemoteSourceOwner* owner = nullptr, RemoteTimings timings = {});
    ~RemoteMemorySource() override;

    // The client the requests go out on; nullptr detaches (operations then fail at once).
    void SetClient(NetEndpoint* client);
    // Changes the waits of the operations that follow.
    void SetTimings(RemoteTimings timings) { timings_ = timings; }
    // The handler the client reports to.
    [[nodiscard]] RequestHandler& Handler() { return handler_; }

    [[nodiscard]] int IsAvailable() override { return 1; }
    [[nodiscard]] std::uint32_t RefreshProcessList() override;
    [[nodiscard]] int SelectProcess(ProcessId id) override;
    [[nodiscard]] int SelectProcessByWindowTitle(std::string_view /*title*/) override { return 0; }
    [[nodiscard]] int ReadRegion(Address address) override;
    [[nodiscard]] int GetProcessName(ProcessId id, std::string& name) override;
    [[nodiscard]] int LookupMappedFileName(Address address, std::string& name) override;
    [[nodiscard]] int WriteBytes(Address address, std::span<const WritePair> pairs) override;
    [[nodiscard]] ProcessId GetSelectedProcess() override { return selectedProcess_; }
    // The digits of the data held (a map or a window read over a link keeps the digits of that
    // link after it ends); with none held, 8 with a classic peer, and after the peer's
    // acknowledgement what its address bits need.
    [[nodiscard]] int AddressDigits() const override;
    // The data held no longer counts (a new link): the digits follow the link again.
    void ForgetShownDigits() { shownDigits_ = 0; }

    // True once the peer acknowledged the wide requests on the current link.
    [[nodiscard]] bool IsWide() const { return wide_.load(); }
    // Whether the peer announced a family of our own requests (a peer_flag bit).
    [[nodiscard]] bool PeerHas(std::uint32_t flag) const { return wide_.load() && (peerFlags_.load() & flag) != 0; }

    // Reads ranges of the selected process: through the ranged read where the peer serves it,
    // otherwise through whole-region reads (see RemoteRangeReader).
    [[nodiscard]] std::unique_ptr<RangeReader> OpenRangeReader() override;

    // One request of our own families answered in order with the others: body goes out, every
    // frame of chunkType before the frame of doneType is handed to onChunk (on the client's
    // thread, while this call waits), and the done frame's body is returned; nullopt when the
    // request could not be sent or no answer came within tries periods.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> Transact(
        const std::vector<std::uint8_t>& body, std::uint32_t chunkType, std::uint32_t doneType,
        const std::function<void(std::span<const std::uint8_t>)>& onChunk, int tries);
    // The same with the read's patience.
    [[nodiscard]] int ReadTries() const { return timings_.readTries; }
    [[nodiscard]] int Tries() const { return timings_.tries; }

    // Starts a job on the peer: body goes out, and every frame whose type is chunkType or doneType
    // goes to sink until the done frame (or the link's end). One job at a time: false, and nothing
    // sent, while another runs or when the request cannot be sent.
    [[nodiscard]] bool StartJob(const std::vector<std::uint8_t>& body, std::uint32_t chunkType,
                                std::uint32_t doneType, std::shared_ptr<RemoteJobSink> sink);
    // Asks the peer to end the running job; its done frame still comes.
    void CancelJob();
    // Forgets the running job: its later frames are dropped.
    void EndJob();

    // The bytes from address to the end of its region, read as ReadRegion reads them but into
    // image, leaving the dump alone; 0 on failure.
    [[nodiscard]] int ReadRegionInto(Address address, DumpImage& image);
    // Exactly out.size() bytes at address of the selected process by the ranged read (only for a
    // peer that announced it), one request per 1 MiB; false when a piece cannot be read or its
    // answer does not come within tries periods.
    [[nodiscard]] bool ReadRange(Address address, std::span<std::uint8_t> out, int tries);

    // How the last operation's request fared, and the one line that says it ("no answer
    // within 10 s", "closed during the reply", ...); empty for Answered.
    [[nodiscard]] RemoteOutcome LastOutcome() const { return lastOutcome_.load(); }
    [[nodiscard]] std::string OutcomeText(RemoteOutcome outcome) const;

    // Reads from `address` to the end of its region and hands the bytes to `receive` as they
    // arrive (false from it stops): a wide link's parts on the client's thread while this call
    // waits, a region that came whole on the calling thread; one call at a time, all before this
    // returns. Over a wide link the client holds one window whatever the region's size, and the
    // wait lasts while bytes keep coming; a classic peer sends whole regions, handed on whole.
    // The dump images are left alone. `passTo`, when not -1, is a descriptor that takes the
    // bytes instead, straight from the link without a copy through this process, wherever the
    // link and it allow (receive gets the others); one it could not take ends the read stopped.
    struct StreamEnd {
        int result = 0;           // the peer's result (0: not readable there, or it failed)
        bool stopped = false;     // receive said stop
        std::uint64_t delivered = 0;  // bytes handed to receive
    };
    using ChunkReceiver = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;
    [[nodiscard]] StreamEnd StreamRegion(ProcessId pid, Address address, const ChunkReceiver& receive,
                                         int passTo = -1);

private:
    enum class Kind { None, ProcessList, ProcessName, MemoryMap, MappedFileName, ReadRegion, WriteBytes, Feature };

    struct Outstanding {
        std::uint64_t sequence = 0;
        Kind kind = Kind::None;
        // Kind::Feature: the types of its chunks and of its done frame.
        std::uint32_t chunkType = 0;
        std::uint32_t doneType = 0;
    };

    struct Job {
        std::uint32_t chunkType = 0;
        std::uint32_t doneType = 0;
        std::shared_ptr<RemoteJobSink> sink;
    };

    // A streamed region's part, waiting for its reader.
    struct StreamPart {
        ByteStorage bytes;
        std::size_t size = 0;
    };

    // What the intake stored for the operation that waits.
    struct Staged {
        bool done = false;
        RemoteOutcome failure = RemoteOutcome::Answered;  // anything else ends the wait at once
        std::uint32_t result = 0;
        NameField text;
        wire::ProcessList processList;
        std::vector<RegionEntry> regions;
        std::vector<ModuleEntry> modules;
        DumpImage data;
        bool dataLost = false;   // the bytes did not fit in memory
        std::deque<StreamPart> parts;  // a streamed region's bytes, in order
        std::vector<std::uint8_t> doneBody;  // Kind::Feature
    };

    // The client thread's side: replies, and a region's bytes received straight into the image
    // that will hold them.
    class Intake final : public RequestHandler, public BodyPlacement {
    public:
        explicit Intake(RemoteMemorySource& owner) : owner_(owner) {}
        void OnLinkStatus(int status) override { owner_.TakeLinkStatus(status); }
        void OnMessage(NetEndpoint& connection, const std::uint8_t* body, std::size_t length) override;
        [[nodiscard]] BodyPlacement* Placement() override { return this; }

        [[nodiscard]] std::optional<ByteStorage> Place(std::span<const std::uint8_t> head,
                                                       std::uint64_t length) override;
        [[nodiscard]] bool Placed(std::span<const std::uint8_t> head, ByteStorage storage) override;
        [[nodiscard]] int PassThroughFd() override;
        void PassedThrough(std::size_t n, int error) override;
        void Abandoned() override {}
        [[nodiscard]] bool StreamsParts() const override { return streams_; }
        [[nodiscard]] std::optional<ByteStorage> Part(std::span<const std::uint8_t> head, ByteStorage storage,
                                                      std::size_t size) override;
        void OnLinkProblem(LinkProblem problem, const std::string& detail) override;

    private:
        RemoteMemorySource& owner_;
        bool streams_ = false;  // the body just placed goes on in parts
        std::uint64_t partsFor_ = 0;  // the waiting read they go to; 0: dropped
    };

    void TakeLinkStatus(int status);
    // `placed`, for a region data chunk whose bytes were received into it, is taken when the
    // chunk answers the waiting read.
    void TakeMessage(std::span<const std::uint8_t> body, DumpImage* placed = nullptr);
    // The sequence of the request this message answers, after dropping requests that will never
    // be answered; 0 when nothing outstanding matches. A final reply is taken off the list.
    std::uint64_t Match(Kind kind, bool final, std::uint32_t doneType = 0);
    // A frame of our own families: a job's, or a feature request's chunk or done frame. True when
    // it was one of them.
    bool TakeFeatureMessage(std::uint32_t type, std::span<const std::uint8_t> body);
    void StoreForWaiter(std::uint32_t type, std::span<const std::uint8_t> body, DumpImage* placed);
    // ReadRegion's work into any image, under the operation lock.
    [[nodiscard]] int ReadInto(Address address, DumpImage& image);

    // Registers an operation and sends its request; false (nothing outstanding) when it could
    // not be sent. send is called without the lock. `streamed`: a region read whose bytes go
    // to the waiter in parts.
    template <typename Send>
    [[nodiscard]] bool Begin(Kind kind, Send&& send, std::uint32_t chunkType = 0, std::uint32_t doneType = 0,
                             bool streamed = false);
    // Waits for the reply; true with the staged data moved into out, false on time-out, a
    // closed link or a malformed reply (LastOutcome says which).
    [[nodiscard]] bool Wait(int tries, Staged& out);
    // Ends the waiting operation's wait with a failure (under the lock).
    void FailWaiter(RemoteOutcome outcome);
    // The storage of a part that was read, kept for the next one.
    void RecycleStorage(ByteStorage storage);
    [[nodiscard]] bool SendBody(const std::vector<std::uint8_t>& body);
    [[nodiscard]] std::uint32_t Type(std::uint32_t classic) const;
    // The digits the link's addresses need now.
    [[nodiscard]] int LinkDigits() const;

    Intake handler_{*this};
    RemoteSourceOwner* owner_;
    RemoteTimings timings_;
    std::atomic<NetEndpoint*> client_{nullptr};
    ProcessId selectedProcess_ = 0;
    std::atomic<bool> wide_{false};
    std::atomic<int> peerAddressBits_{32};
    int shownDigits_ = 0;  // of the data held; 0: none (the user-interface thread's)
    std::atomic<RemoteOutcome> lastOutcome_{RemoteOutcome::Answered};
    std::atomic<bool> lastWasRead_{false};
    std::atomic<std::uint32_t> peerFlags_{0};
    // One operation at a time: a feature's worker thread and the user's thread may both ask.
    std::mutex operation_;

    std::atomic<bool> arrived_{false};  // staged_.done, readable without the lock
    mutable std::mutex mutex_;          // guards everything below
    std::condition_variable replied_;
    std::deque<Outstanding> outstanding_;
    std::uint64_t nextSequence_ = 1;
    std::uint64_t waiting_ = 0;  // sequence of the operation that waits, 0 for none
    Staged staged_;
    bool streaming_ = false;  // the waiting operation takes its region in parts
    std::vector<ByteStorage> spareParts_;
    // A streamed read's receiver while the read waits; the client's thread hands it each part.
    const ChunkReceiver* receiver_ = nullptr;
    bool delivering_ = false;       // the receiver is at work on the client's thread
    bool receiverStopped_ = false;  // it said stop
    std::uint64_t streamed_ = 0;    // bytes it took
    int passTo_ = -1;               // the descriptor that takes them instead; -1: none
    bool passedAny_ = false;        // some went to it
    // The storage the waiting read's image gave up, for its answer to be received into.
    DumpImage spare_;
    // Kind::Feature: where the waiting request's chunks go.
    std::function<void(std::span<const std::uint8_t>)> featureChunks_;

    std::mutex jobLock_;  // guards job_; taken before mutex_ when both are needed
    std::optional<Job> job_;
};

}  // namespace kx
