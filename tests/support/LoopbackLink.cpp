/*
 * Joins a RemoteMemorySource to a server-side dispatch over a LocalMemorySource inside one
 * process, with no socket between them. Each side writes into a RecordingEndpoint, which appends
 * length-prefixed frames and pieces to a byte stream. A background thread in Run wakes on each
 * queued send, or every 20 ms. It takes the client's stream and feeds it in random-size pieces
 * through a reassembler into ToServer, then does the same with the server's stream into ToClient,
 * unless replies are held or dropped. Hello and keep-alive are answered by the link itself; other
 * bodies go to the dispatch or to the remote's handler.
 */
#include "tests/support/LoopbackLink.h"

#include <algorithm>
#include <string>
#include <utility>

#include "net/SendQueue.h"
#include "net/Wire.h"

namespace kx::test {

namespace {

// Bounds every wait of the link's thread and of Start.
constexpr auto kPoll = std::chrono::milliseconds(20);
// Start gives up waiting for its hello to be answered after this long, and does not report the
// timeout.
constexpr auto kStartLimit = std::chrono::seconds(5);

bool HeldByThisThread(std::recursive_mutex& m)
{
    // A recursive mutex can be taken again by its holder; another thread's hold makes
    // try_lock fail. Taken from a helper thread, success means nobody held it.
    bool free = false;
    // The helper is joined before free is read, so the read always sees the helper's result.
    std::thread([&] {
        free = m.try_lock();
        if (free) m.unlock();
    }).join();
    return !free;
}

FakeModule Module(Address start, Address size, std::string path)
{
    FakeModule m;
    // The handle equals the start address, and the entry point sits 0x40 past it.
    m.handle = start;
    m.start = start;
    m.size = size;
    m.entryPoint = start + 0x40;
    m.path = std::move(path);
    return m;
}

}  // namespace

ServedMachine MakeServedMachine()
{
    auto fake = std::make_unique<FakeProcessServices>();
    FakeProcess& small = fake->AddProcess(kServedPid, "init");
    FakeRegion image = Committed(0x400000, 0x3000, region::kExecuteRead, region::kTypeImage);
    small.regions = {Committed(0x10000, 0x4000), image,
                     Committed(0x7F0000, 0x2000, region::kReadOnly, region::kTypeMapped)};
    small.mappedNames[0x400000] = "/usr/bin/init";
    small.mappedNames[0x7F0000] = "/usr/share/init.dat";
    small.modules = {Module(0x400000, 0x3000, "/usr/bin/init")};

    FakeProcess& wide = fake->AddProcess(kServedWidePid, "wide");
    // The second region ends exactly at 4 GiB (0xFFFF0000 + 0x10000 = 0x100000000), and the last
    // one spans 2^40 bytes.
    wide.regions = {Committed(0x10000, 0x2000), Committed(0xFFFF0000, 0x10000),
                    Committed(kServedHighBase, 0x3000, region::kExecuteRead, region::kTypeImage),
                    Committed(kServedHugeBase, Address{1} << 40)};
    wide.mappedNames[kServedHighBase] = "/usr/lib/libwide.so";
    wide.modules = {Module(0x400000, 0x1000, "/usr/bin/wide"), Module(kServedHighBase, 0x3000, "/usr/lib/libwide.so")};

    fake->AddProcess(kServedLockedPid, "locked").canOpen = false;

    ServedMachine m;
    // The raw pointer is taken before ownership moves into the LocalMemorySource, so it is valid
    // only while source lives.
    m.fake = fake.get();
    m.source = std::make_unique<LocalMemorySource>(std::move(fake));
    return m;
}

int RecordingEndpoint::SendFrame(const std::uint8_t* data, std::size_t length)
{
    // The socket lock is held across both Appends. Each Append takes mutex_ separately, and so
    // cannot by itself keep a prefix next to its body.
    std::lock_guard lock(SocketLock());
    const auto prefix = wire::FrameLength(static_cast<std::uint32_t>(length));
    Append(prefix.data(), prefix.size());
    Append(data, length);
    if (onQueued) onQueued();
    return 1;
}

int RecordingEndpoint::SendPiece(const std::uint8_t* data, std::size_t length, int flush)
{
    // Counts pieces sent while the caller does not hold the socket lock. The CAS loop raises
    // largestCopiedPiece to length; on failure it reloads largest and stops once the stored value
    // is at least length.
    if (!HeldByThisThread(SocketLock())) ++piecesOutsideSocketLock;
    std::size_t largest = largestCopiedPiece.load();
    while (length > largest && !largestCopiedPiece.compare_exchange_weak(largest, length)) {
    }
    Append(data, length);
    if (flush != 0 && onQueued) onQueued();
    return 1;
}

int RecordingEndpoint::SendPieceOwned(std::vector<std::uint8_t>&& data, int flush)
{
    if (!HeldByThisThread(SocketLock())) ++piecesOutsideSocketLock;
    ++ownedPieces;
    // Moving into a local leaves the caller's vector moved-from.
    const std::vector<std::uint8_t> taken = std::move(data);
    Append(taken.data(), taken.size());
    if (flush != 0 && onQueued) onQueued();
    return 1;
}

int RecordingEndpoint::SendPieceMade(std::unique_ptr<PieceSource> source, int flush)
{
    if (!HeldByThisThread(SocketLock())) ++piecesOutsideSocketLock;
    ++madePieces;
    // A window at a time, as the send queue makes it.
    std::vector<std::uint8_t> window;
    // Size() bytes are filled one window at a time. If kSourceWindow were W and Size 2.5W, Fill
    // would see windows of W, W and 0.5W. A source of size 0 is never filled.
    for (std::size_t made = 0; made < source->Size(); made += window.size()) {
        window.resize(std::min(SendQueue::kSourceWindow, source->Size() - made));
        source->Fill(window);
        Append(window.data(), window.size());
    }
    if (flush != 0 && onQueued) onQueued();
    return 1;
}

void RecordingEndpoint::Append(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard lock(mutex_);
    stream_.insert(stream_.end(), data, data + length);
}

std::vector<std::uint8_t> RecordingEndpoint::Take()
{
    std::lock_guard lock(mutex_);
    // Empties the stream under the lock, so bytes appended after this call stay for the next Take.
    return std::exchange(stream_, {});
}

bool RecordingEndpoint::Pending() const
{
    std::lock_guard lock(mutex_);
    return !stream_.empty();
}

std::vector<std::vector<std::uint8_t>> RecordingEndpoint::Bodies() const
{
    // Works on a copy and does not consume the stream. A fresh reassembler emits only complete
    // frames, so a partial frame at the end is left out.
    std::vector<std::uint8_t> copy;
    {
        std::lock_guard lock(mutex_);
        copy = stream_;
    }
    std::vector<std::vector<std::uint8_t>> bodies;
    FrameReassembler r(kMaxReplyBody);
    (void)r.Feed(copy, [&](std::span<const std::uint8_t> body) {
        bodies.emplace_back(body.begin(), body.end());
        return true;
    });
    return bodies;
}

LoopbackLink::LoopbackLink(RemoteMemorySource& remote, const LocalMemorySource& served, LoopbackOptions options)
    : remote_(remote), dispatch_(served, options.dispatch), options_(options), rng_(options.seed)
{
    // Every queued send wakes the pump thread, so a frame does not wait for the 20 ms poll.
    client_.onQueued = [this] { Wake(); };
    server_.onQueued = [this] { Wake(); };
    server_.jobsOnThread = options.jobThread;
    if (options.addFeatures) options.addFeatures(dispatch_);
    remote_.SetClient(&client_);
    // The thread starts last, after the hooks, the features and the remote's client are set,
    // because Run uses all of them.
    thread_ = std::thread([this] { Run(); });
}

LoopbackLink::~LoopbackLink()
{
    Stop();
}

void LoopbackLink::Start()
{
    remote_.Handler().OnLinkStatus(LinkConnecting);
    remote_.Handler().OnLinkStatus(LinkUp);
    // hellosAnswered_ goes up either in ToServer, when no ack is sent, or in ToClient, once the
    // client has handled the ack, so this wait ends only after the hello's full round trip, or
    // after kStartLimit.
    const int before = hellosAnswered_.load();
    const auto hello = wire::EncodeHello(options_.wideClient);
    (void)client_.SendFrame(hello.data(), hello.size());
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (hellosAnswered_.load() == before && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LoopbackLink::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
    }
    {
        std::lock_guard lock(mutex_);
        stopped_ = stop_ = true;
    }
    // The order matters: stop and join the pump, then join the server's jobs, and only then detach
    // the remote from client_.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // With the pump stopped no request can start another job; a job still running only queues
    // to the link, and it ends before the link does, as a served connection's does.
    server_.JoinJobs();
    remote_.SetClient(nullptr);
}

void LoopbackLink::Break()
{
    // Only reports the link as down to the remote's handler; the pump thread keeps running.
    remote_.Handler().OnLinkStatus(LinkDown);
}

void LoopbackLink::HoldReplies(bool hold)
{
    {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    // The wake lets released replies be delivered at once instead of at the next 20 ms poll; while
    // held, they build up in server_'s stream.
    Wake();
}

void LoopbackLink::DropReplies(bool drop)
{
    std::lock_guard lock(mutex_);
    // Takes effect on Run's next turn, which discards everything the server has queued.
    drop_ = drop;
}

void LoopbackLink::Wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void LoopbackLink::Pump(RecordingEndpoint& from, FrameReassembler& into, const FrameReassembler::BodySink& sink)
{
    const std::vector<std::uint8_t> bytes = from.Take();
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Pieces of 1 to maxPiece bytes split frames at random boundaries; for example, with
        // maxPiece 7, 20 bytes might go in as 3, 7, 1, 7 and 2. maxPiece must be nonzero. After a
        // non-Ok status, the rest of the taken bytes is dropped.
        const std::size_t n = std::min<std::size_t>(1 + rng_() % options_.maxPiece, bytes.size() - at);
        if (into.Feed(std::span(bytes).subspan(at, n), sink) != FrameReassembler::Status::Ok) return;
        at += n;
    }
}

bool LoopbackLink::ToServer(std::span<const std::uint8_t> body)
{
    // A keep-alive is echoed back. For a hello, a Close answer marks serverClosed_. An Ack to a
    // wide server sends a hello ack carrying the dispatch's address bits and flags, and that ack
    // is counted when the client handles it; in every other case the hello is counted at once. Any
    // other body goes to the dispatch.
    const auto type = wire::BodyType(body);
    if (type == MsgKeepAlive) {
        const auto keepAlive = wire::EncodeTypeOnly(MsgKeepAlive);
        (void)server_.SendFrame(keepAlive.data(), keepAlive.size());
    } else if (type == MsgHello) {
        const auto answer = wire::AnswerHello(body);
        if (answer == wire::HelloAnswer::Close) serverClosed_ = true;
        if (answer == wire::HelloAnswer::Ack && options_.wideServer) {
            const auto ack = wire::BuildHelloAck(dispatch_.AddressBits(), dispatch_.AckFlags());
            (void)server_.SendFrame(ack.data(), ack.size());
        } else {
            ++hellosAnswered_;
        }
    } else {
        dispatch_.OnMessage(server_, body.data(), body.size());
    }
    return true;
}

bool LoopbackLink::ToClient(std::span<const std::uint8_t> body)
{
    const auto type = wire::BodyType(body);
    // Keep-alives stop here; everything else goes to the remote's handler first, so the hello ack
    // is counted only after the client has handled it.
    if (type == MsgKeepAlive) return true;
    remote_.Handler().OnMessage(client_, body.data(), body.size());
    if (type == MsgHelloAck) ++hellosAnswered_;
    return true;
}

void LoopbackLink::Run()
{
    const auto toServer = [this](std::span<const std::uint8_t> b) { return ToServer(b); };
    const auto toClient = [this](std::span<const std::uint8_t> b) { return ToClient(b); };
    for (;;) {
        bool hold = false;
        bool drop = false;
        {
            std::unique_lock lock(mutex_);
            // Returns on a wake, on stop, or after 20 ms. The flags are copied under the lock so
            // the pumping below runs without holding it.
            wake_.wait_for(lock, kPoll, [&] { return woken_ || stop_; });
            if (stop_) return;
            woken_ = false;
            hold = hold_;
            drop = drop_;
        }
        // Client-to-server runs first, so replies produced in this turn are delivered in the same
        // turn. A held reply stays in server_'s stream until a turn without hold.
        Pump(client_, serverIntake_, toServer);
        if (drop) {
            (void)server_.Take();
        } else if (!hold) {
            Pump(server_, clientIntake_, toClient);
        }
    }
}

}  // namespace kx::test
