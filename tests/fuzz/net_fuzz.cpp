// Fuzz target for the link's receiving sides: a peer's byte stream is cut into frames by the
// server's reassembler, every body goes through every decoder and through the dispatch over a
// fake machine, and the answers must come out as whole frames that the client side takes in.
// The same stream is also fed to a client's intake as if it were replies, taken in with pauses
// (as a connection whose answers pile up stops and later goes on), received in streamed parts,
// served whole by a connection on two pipes (a peer on standard input and output), and read as
// a link target and as a socket table.

#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "net/FrameReassembler.h"
#include "net/LinkTarget.h"
#include "net/NetServer.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerDispatch.h"
#include "net/Wire.h"
#include "platform/SocketOwner.h"
#include "tests/support/LoopbackLink.h"

namespace {

using namespace kx;

constexpr std::size_t kFuzzGrowthStep = 4096;
constexpr Address kFuzzMaxRead = 1 << 20;

void Require(bool condition)
{
    if (!condition) __builtin_trap();
}

void DecodeEverything(std::span<const std::uint8_t> body)
{
    (void)wire::DecodeHello(body);
    (void)wire::DecodeHelloAck(body);
    (void)wire::AnswerHello(body);
    (void)wire::DecodePidRequest(body);
    (void)wire::DecodeAddressRequest(body);
    (void)wire::DecodeWriteRequest(body);
    (void)wire::DecodeResult(body);
    (void)wire::DecodeTextReply(body);
    (void)wire::DecodeProcessList(body);
    (void)wire::DecodeRegionChunk(body);
    (void)wire::DecodeModuleChunk(body);
    (void)wire::DecodeRegionData(body);
}

// A connection whose queued bytes go straight into a client-side reassembler, so answers are
// checked as they are produced and nothing piles up.
class CheckingEndpoint final : public NetEndpoint {
public:
    explicit CheckingEndpoint(RemoteMemorySource& remote) : remote_(remote) {}

    int SendFrame(const std::uint8_t* data, std::size_t length) override
    {
        const auto prefix = wire::FrameLength(static_cast<std::uint32_t>(length));
        Take(prefix.data(), prefix.size());
        Take(data, length);
        return 1;
    }
    int SendPiece(const std::uint8_t* data, std::size_t length, int /*flush*/) override
    {
        Take(data, length);
        return 1;
    }
    int SendPieceOwned(std::vector<std::uint8_t>&& data, int flush) override
    {
        return SendPiece(data.data(), data.size(), flush);
    }
    [[nodiscard]] bool BetweenFrames() const { return !intake_.MidFrame(); }

private:
    void Take(const std::uint8_t* data, std::size_t length)
    {
        const auto status = intake_.Feed(std::span(data, length), [&](std::span<const std::uint8_t> body) {
            DecodeEverything(body);
            remote_.Handler().OnMessage(*this, body.data(), body.size());
            return true;
        });
        Require(status == FrameReassembler::Status::Ok);
    }

    RemoteMemorySource& remote_;
    FrameReassembler intake_{kMaxReplyBody};
};

using Bodies = std::vector<std::vector<std::uint8_t>>;

// Takes every offered body, as the remote source takes a region's bytes, into storage the
// reassembler grows from the capacity given here.
class TakingPlacement final : public BodyPlacement {
public:
    TakingPlacement(Bodies& bodies, std::size_t given) : bodies_(bodies), given_(given) {}

    std::optional<ByteStorage> Place(std::span<const std::uint8_t> head, std::uint64_t length) override
    {
        head_.assign(head.begin(), head.end());
        length_ = static_cast<std::size_t>(length);
        ByteStorage storage;
        Require(storage.GrowTo(given_));
        return storage;
    }
    bool Placed(std::span<const std::uint8_t> head, ByteStorage storage) override
    {
        Require(std::equal(head.begin(), head.end(), head_.begin(), head_.end()));
        const std::size_t payload = length_ - head.size();
        Require(storage.capacity >= payload);
        std::vector<std::uint8_t> body(head.begin(), head.end());
        body.insert(body.end(), storage.bytes.get(), storage.bytes.get() + payload);
        bodies_.push_back(std::move(body));
        return true;
    }
    void Abandoned() override { Require(false); }  // nothing resets the stream here

private:
    Bodies& bodies_;
    std::size_t given_;
    std::vector<std::uint8_t> head_;
    std::size_t length_ = 0;
};

// Hands a streamed body on in parts of `partSize` bytes and puts them back together.
class PartsPlacement final : public BodyPlacement {
public:
    PartsPlacement(Bodies& bodies, std::size_t partSize) : bodies_(bodies), partSize_(partSize) {}

    std::optional<ByteStorage> Place(std::span<const std::uint8_t> head, std::uint64_t length) override
    {
        body_.assign(head.begin(), head.end());
        length_ = static_cast<std::size_t>(length);
        ByteStorage storage;
        Require(storage.GrowTo(partSize_));
        return storage;
    }
    [[nodiscard]] bool StreamsParts() const override { return true; }
    std::optional<ByteStorage> Part(std::span<const std::uint8_t> head, ByteStorage storage,
                                    std::size_t size) override
    {
        Require(std::equal(head.begin(), head.end(), body_.begin()));
        Require(size > 0 && size <= storage.capacity && size <= partSize_);
        body_.insert(body_.end(), storage.bytes.get(), storage.bytes.get() + size);
        Require(body_.size() <= length_);
        return storage;
    }
    bool Placed(std::span<const std::uint8_t> /*head*/, ByteStorage storage) override
    {
        Require(body_.size() == length_);
        Require(storage.capacity == partSize_);  // the next part's room, not a body
        bodies_.push_back(std::move(body_));
        return true;
    }
    void Abandoned() override { Require(false); }

private:
    Bodies& bodies_;
    std::size_t partSize_;
    std::vector<std::uint8_t> body_;
    std::size_t length_ = 0;
};

// The stream through a served connection on two pipes, answered by the dispatch: every answer
// must come out as whole frames, and the connection must end when its input does.
void ServeOnPipes(std::span<const std::uint8_t> stream, kx::test::ServedMachine& served, bool readOnly)
{
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    UniqueFd toServer(in[1]);
    UniqueFd fromServer(out[0]);
    ServerDispatch dispatch(*served.source, DispatchOptions{.readOnly = readOnly, .maxReadSize = kFuzzMaxRead});
    ServerOptions options;
    options.log = [](const std::string&) {};
    ChannelServer server(dispatch, options);
    Require(server.Start(Channel::OfDescriptors(UniqueFd(in[0]), UniqueFd(out[1])), "pipes") == 1);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < stream.size()) {
            const ssize_t n = ::write(toServer.Get(), stream.data() + at, stream.size() - at);
            if (n <= 0) break;  // the server closed its input (an oversized request)
            at += static_cast<std::size_t>(n);
        }
        toServer.Reset();
    });
    FrameReassembler answers(kMaxReplyBody, kFuzzGrowthStep);
    std::vector<std::uint8_t> buffer(64 * 1024);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        pollfd entry{fromServer.Get(), POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fromServer.Get(), buffer.data(), buffer.size());
        if (n <= 0) break;
        Require(answers.Feed({buffer.data(), static_cast<std::size_t>(n)}, [](std::span<const std::uint8_t> body) {
            DecodeEverything(body);
            return true;
        }) == FrameReassembler::Status::Ok);
    }
    writer.join();
    Require(server.WaitEnded(std::chrono::seconds(5)));
    Require(!answers.MidFrame());
    server.Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses how the stream is cut and whether the server is read-only.
    const std::size_t piece = 1 + (data[0] & 0x3F);
    const bool readOnly = (data[0] & 0x40) != 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    // A fresh machine each run: the fake's write log must not grow across runs.
    kx::test::ServedMachine served = kx::test::MakeServedMachine();
    // A small read bound keeps each run fast; the bound itself is what is exercised.
    ServerDispatch dispatch(*served.source, DispatchOptions{.readOnly = readOnly, .maxReadSize = kFuzzMaxRead});
    RemoteMemorySource remote;
    CheckingEndpoint connection(remote);

    FrameReassembler server(kMaxRequestBody, kFuzzGrowthStep);
    const auto toDispatch = [&](std::span<const std::uint8_t> body) {
        DecodeEverything(body);
        dispatch.OnMessage(connection, body.data(), body.size());
        return true;
    };
    // Paused after every few bodies, as a connection whose answers pile up is: the rest of the
    // piece is fed again later, and nothing is lost or taken twice.
    const std::size_t pauseEvery = 1 + (data[0] >> 6);
    std::size_t sincePause = 0;
    const auto pausing = [&](std::span<const std::uint8_t> body) {
        toDispatch(body);
        return ++sincePause % pauseEvery != 0;
    };
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        std::span<const std::uint8_t> rest = stream.subspan(at, std::min(piece, stream.size() - at));
        auto status = FrameReassembler::Status::Stopped;
        while (status == FrameReassembler::Status::Stopped) {
            std::size_t consumed = 0;
            status = server.Feed(rest, pausing, &consumed);
            Require(consumed <= rest.size());
            Require(status != FrameReassembler::Status::Ok || consumed == rest.size());
            rest = rest.subspan(consumed);
        }
        if (status == FrameReassembler::Status::Oversized) break;  // the connection would close here
        Require(status == FrameReassembler::Status::Ok);
    }
    Require(connection.BetweenFrames());
    Require(server.Capacity() <= kMaxRequestBody);
    if (readOnly) Require(served.fake->WriteLog().empty());

    // The same bytes as replies reaching a client.
    Bodies plain;
    FrameReassembler client(kMaxReplyBody, kFuzzGrowthStep);
    (void)client.Feed(stream, [&](std::span<const std::uint8_t> body) {
        plain.emplace_back(body.begin(), body.end());
        remote.Handler().OnMessage(connection, body.data(), body.size());
        return true;
    });
    Require(client.Capacity() <= stream.size() + kFuzzGrowthStep);

    // Once more with bodies placed, the bytes after a head received straight into the room as a
    // client's socket does: the same bodies in the same order, none kept in the own buffer.
    Bodies placed;
    TakingPlacement placement(placed, (data[0] & 0x40) != 0 ? 100 : 0);
    FrameReassembler placing(kMaxReplyBody, kFuzzGrowthStep);
    const std::uint64_t least = BodyPlacement::kHead + 1 + (data[0] >> 7) * 64;
    placing.SetPlacement(&placement, least);
    const auto collect = [&](std::span<const std::uint8_t> body) {
        placed.emplace_back(body.begin(), body.end());
        return true;
    };
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(piece, stream.size() - at);
        const auto room = placing.PlacedRoom();
        if (!room.empty()) {
            const std::size_t direct = std::min(n, room.size());
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), direct, room.begin());
            Require(placing.Advance(direct) == FrameReassembler::Status::Ok);
            at += direct;
            continue;
        }
        Require(placing.Feed(stream.subspan(at, n), collect) == FrameReassembler::Status::Ok);
        // Only bytes that came make the placed storage grow.
        Require(placing.PlacedCapacity() <= std::max<std::size_t>(100, at + n + kFuzzGrowthStep));
        at += n;
    }
    Require(placed == plain);

    // Once more with bodies handed on in parts, as a streamed region reaches its reader.
    Bodies parted;
    PartsPlacement parts(parted, 1 + (data[0] & 0x1F));
    FrameReassembler streaming(kMaxReplyBody, kFuzzGrowthStep);
    streaming.SetPlacement(&parts, least);
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(piece, stream.size() - at);
        const auto room = streaming.PlacedRoom();
        if (!room.empty()) {
            const std::size_t direct = std::min(n, room.size());
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), direct, room.begin());
            Require(streaming.Advance(direct) == FrameReassembler::Status::Ok);
            at += direct;
            continue;
        }
        Require(streaming.Feed(stream.subspan(at, n), [&](std::span<const std::uint8_t> body) {
            parted.emplace_back(body.begin(), body.end());
            return true;
        }) == FrameReassembler::Status::Ok);
        at += n;
    }
    Require(parted == plain);

    // The same stream from a peer on standard input and output.
    kx::test::ServedMachine pipesMachine = kx::test::MakeServedMachine();
    ServeOnPipes(stream, pipesMachine, readOnly);
    if (readOnly) Require(pipesMachine.fake->WriteLog().empty());

    // As the text of a link target and of a socket table.
    const std::string_view text(reinterpret_cast<const char*>(stream.data()), stream.size());
    std::string error;
    if (const auto target = ParseLinkTarget(text, ServerPort, (data[0] & 1) != 0, error)) {
        if (target->kind == LinkTarget::Kind::Ssh) {
            const auto command = SshCommand(*target, "ssh");
            // Nothing of the target reads as an option of ssh: the first word that is not one is
            // the host, and it is ours.
            Require(!target->host.empty() && target->host.front() != '-');
            Require(std::find(command.begin(), command.end(), "serve") != command.end());
        }
    } else {
        Require(!error.empty());
    }
    (void)FindOwnerInProcNetTcp(text, {0x7F000001, 40000}, {0x7F000001, 49500});
    return 0;
}
