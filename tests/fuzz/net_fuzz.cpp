// Fuzz target for the link's receiving sides: a peer's byte stream is cut into frames by the
// server's reassembler, every body goes through every decoder and through the dispatch over a
// fake machine, and the answers must come out as whole frames that the client side takes in.
// The same stream is also fed to a client's intake as if it were replies.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/FrameReassembler.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerDispatch.h"
#include "net/Wire.h"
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
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const auto status = server.Feed(stream.subspan(at, std::min(piece, stream.size() - at)), toDispatch);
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
    return 0;
}
