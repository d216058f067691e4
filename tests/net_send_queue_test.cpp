#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/SendQueue.h"
#include "platform/UniqueFd.h"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint8_t PatternAt(std::size_t i)
{
    return static_cast<std::uint8_t>(i * 131 + (i >> 9));
}

// Gives `size` pattern bytes and notes how much it was asked for at once.
class PatternSource : public PieceSource {
public:
    PatternSource(std::size_t size, std::size_t& largestFill, std::size_t& filled)
        : size_(size), largestFill_(largestFill), filled_(filled)
    {
    }
    [[nodiscard]] std::size_t Size() const override { return size_; }
    void Fill(std::span<std::uint8_t> out) override
    {
        largestFill_ = std::max(largestFill_, out.size());
        for (auto& b : out) b = PatternAt(filled_++);
    }

private:
    std::size_t size_;
    std::size_t& largestFill_;
    std::size_t& filled_;
};

// Flushes the queue into one end of a stream socket pair while a thread reads the other end;
// returns what arrived. Bounded by time and bytes: the reader takes in at most a little more than
// expected and keeps draining past it, and the flush gives up after a couple of seconds, so a
// queue that loses, repeats or stalls on bytes fails at once instead of hanging the suite.
Bytes FlushThrough(SendQueue& queue, std::size_t expected)
{
    using namespace std::chrono_literals;
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    UniqueFd writer(ends[0]);
    UniqueFd reader(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    Bytes got;
    std::thread drain([&] {
        Bytes buffer(64 * 1024);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd in{reader.Get(), POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(reader.Get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            const auto keep = std::min<std::size_t>(static_cast<std::size_t>(n), expected + 1 - std::min(got.size(), expected + 1));
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(keep));
        }
    });
    while (std::chrono::steady_clock::now() < deadline) {
        const auto result = queue.Flush(writer.Get());
        if (result != SendQueue::FlushResult::Blocked) break;
        pollfd out{writer.Get(), POLLOUT, 0};
        static_cast<void>(::poll(&out, 1, 50));
    }
    ::shutdown(writer.Get(), SHUT_WR);
    drain.join();
    return got;
}

struct MadeCase {
    std::string name;
    std::size_t size;
};

class SendQueueMadePiece : public ::testing::TestWithParam<MadeCase> {};

TEST_P(SendQueueMadePiece, GoesOutWholeBetweenItsNeighboursAWindowAtATime)
{
    const std::size_t size = GetParam().size;
    std::size_t largestFill = 0;
    std::size_t filled = 0;
    SendQueue queue;
    queue.Add(Bytes{0xA1, 0xA2});
    queue.Add(std::make_unique<PatternSource>(size, largestFill, filled));
    queue.Add(Bytes{0xC1});
    queue.Add(std::make_unique<PatternSource>(0, largestFill, filled));
    queue.Add(Bytes{0xD1, 0xD2, 0xD3});

    Bytes expected{0xA1, 0xA2};
    for (std::size_t i = 0; i < size; ++i) expected.push_back(PatternAt(i));
    expected.insert(expected.end(), {0xC1, 0xD1, 0xD2, 0xD3});

    const Bytes got = FlushThrough(queue, expected.size());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the stream differs from what was queued";
    EXPECT_EQ(filled, size);
    EXPECT_LE(largestFill, SendQueue::kSourceWindow) << "a made piece is held one window at a time";
    EXPECT_TRUE(queue.Empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SendQueueMadePiece,
                         ::testing::Values(MadeCase{"OneByte", 1}, MadeCase{"JustUnderAWindow", SendQueue::kSourceWindow - 1},
                                           MadeCase{"ExactlyAWindow", SendQueue::kSourceWindow},
                                           MadeCase{"JustOverAWindow", SendQueue::kSourceWindow + 1},
                                           MadeCase{"SeveralWindowsAndABit", 3 * SendQueue::kSourceWindow + 5}),
                         [](const auto& row) { return row.param.name; });

TEST(SendQueue, TryFlushStandsAsideWhileAnotherFlushRuns)
{
    // A made piece whose Fill blocks until released keeps the first flush running.
    class GatedSource : public PieceSource {
    public:
        explicit GatedSource(std::atomic<bool>& open, std::atomic<bool>& entered) : open_(open), entered_(entered) {}
        [[nodiscard]] std::size_t Size() const override { return 4; }
        void Fill(std::span<std::uint8_t> out) override
        {
            entered_ = true;
            for (int i = 0; i < 5000 && !open_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::fill(out.begin(), out.end(), std::uint8_t{7});
        }

    private:
        std::atomic<bool>& open_;
        std::atomic<bool>& entered_;
    };
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd writer(ends[0]);
    UniqueFd reader(ends[1]);
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    SendQueue queue;
    queue.Add(std::make_unique<GatedSource>(open, entered));
    queue.Add(Bytes{9});
    std::thread first([&] { static_cast<void>(queue.Flush(writer.Get())); });
    for (int i = 0; i < 5000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered);
    EXPECT_FALSE(queue.TryFlush(writer.Get()).has_value());
    open = true;
    first.join();
    EXPECT_EQ(queue.TryFlush(writer.Get()), SendQueue::FlushResult::Drained);
    Bytes got(5);
    ASSERT_EQ(::recv(reader.Get(), got.data(), got.size(), MSG_WAITALL), 5);
    EXPECT_EQ(got, (Bytes{7, 7, 7, 7, 9})) << "every byte once, in order";
}

// What waits to go out is what the queue counts: a partial write leaves exactly its unsent bytes,
// and a made piece counts what it will give, not the window it holds.
TEST(SendQueue, CountsTheBytesLeftAfterPartialWritesAndMadePiecesByWhatTheyWillGive)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd writer(ends[0]);
    UniqueFd reader(ends[1]);
    const int small = 16 * 1024;
    ASSERT_EQ(::setsockopt(writer.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::size_t largestFill = 0;
    std::size_t filled = 0;
    constexpr std::size_t kPlain = 100'000;
    constexpr std::size_t kMade = 3 * SendQueue::kSourceWindow + 7;
    SendQueue queue;
    queue.Add(Bytes(kPlain, 0x11));
    queue.Add(std::make_unique<PatternSource>(kMade, largestFill, filled));
    queue.Add(Bytes{0x22});
    EXPECT_EQ(queue.Bytes(), kPlain + kMade + 1);
    std::size_t taken = 0;
    Bytes buffer(64 * 1024);
    // Rounds of a write that fills the socket, then a partial read: each time the count is
    // what has not reached the reader.
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(queue.Flush(writer.Get()), SendQueue::FlushResult::Blocked);
        ssize_t n = 0;
        while ((n = ::recv(reader.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) taken += static_cast<std::size_t>(n);
        ASSERT_EQ(queue.Bytes(), kPlain + kMade + 1 - taken) << "round " << round;
    }
    const Bytes rest = FlushThrough(queue, kPlain + kMade + 1 - taken);
    EXPECT_EQ(rest.size(), kPlain + kMade + 1 - taken);
    EXPECT_EQ(queue.Bytes(), 0u);
    EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace kx
