// The live view's worker: one read at a time off the caller's thread, its reader handed back
// with the result, the process asked about only when a read failed, and a read still running
// waited for when the worker goes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "inspect/LiveReadWorker.h"

namespace kx {
namespace {

using namespace std::chrono_literals;

// A reader that gives address + i, refuses addresses from `failFrom` on, and (when held) waits
// for the test to let it go.
class ScriptedReader final : public RangeReader {
public:
    bool Read(Address address, std::span<std::uint8_t> out) override
    {
        std::unique_lock lock(gate_);
        ++reads;
        started_.notify_all();
        opened_.wait_for(lock, 5s, [this] { return !held_; });
        if (address >= failFrom) return false;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(address + i);
        return true;
    }
    void Hold()
    {
        std::lock_guard lock(gate_);
        held_ = true;
    }
    // Notified under the lock: the reader may go as soon as its read returns.
    void Release()
    {
        std::lock_guard lock(gate_);
        held_ = false;
        opened_.notify_all();
    }
    bool WaitStarted(int count)
    {
        std::unique_lock lock(gate_);
        return started_.wait_for(lock, 5s, [&] { return reads >= count; });
    }

    Address failFrom = ~Address{0};
    int reads = 0;  // under gate_

private:
    std::mutex gate_;
    std::condition_variable opened_;
    std::condition_variable started_;
    bool held_ = false;
};

// Counts the done calls and waits for them, bounded.
struct DoneSignal {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    void Done()
    {
        std::lock_guard guard(lock);
        ++count;
        changed.notify_all();
    }
    bool WaitFor(int n)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 5s, [&] { return count >= n; });
    }
};

LiveReadWorker::Read MakeRead(std::unique_ptr<RangeReader> reader, std::uint64_t ticket, Address address,
                              std::function<bool()> answers = {})
{
    LiveReadWorker::Read read;
    read.ticket = ticket;
    read.reader = std::move(reader);
    read.address = address;
    read.windowOffset = address - 0x1000;
    read.length = 16;
    read.processAnswers = std::move(answers);
    return read;
}

TEST(LiveReadWorker, OneReadAtATimeItsReaderComesBackWithItsResult)
{
    DoneSignal done;
    LiveReadWorker worker([&] { done.Done(); });
    auto reader = std::make_unique<ScriptedReader>();
    ScriptedReader* raw = reader.get();
    raw->Hold();
    ASSERT_TRUE(worker.Start(MakeRead(std::move(reader), 7, 0x1040)));
    ASSERT_TRUE(raw->WaitStarted(1));
    EXPECT_TRUE(worker.Busy());
    EXPECT_FALSE(worker.Start(MakeRead(std::make_unique<ScriptedReader>(), 8, 0x1000))) << "one at a time";
    EXPECT_FALSE(worker.Take().has_value()) << "nothing until it ends";
    raw->Release();
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_TRUE(worker.Busy()) << "a result waiting to be taken still holds the worker";
    std::optional<LiveReadWorker::Result> result = worker.Take();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ticket, 7u);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->windowOffset, 0x40u);
    ASSERT_EQ(result->bytes.size(), 16u);
    EXPECT_EQ(result->bytes[3], 0x43);
    EXPECT_EQ(result->reader.get(), raw);
    EXPECT_FALSE(worker.Busy());
    EXPECT_FALSE(worker.Take().has_value()) << "taken once";
    // Free again: the next read runs.
    ASSERT_TRUE(worker.Start(MakeRead(std::move(result->reader), 9, 0x1000)));
    ASSERT_TRUE(done.WaitFor(2));
    EXPECT_EQ(worker.Take()->ticket, 9u);
}

TEST(LiveReadWorker, OnlyAFailedReadAsksWhetherTheProcessAnswers)
{
    DoneSignal done;
    LiveReadWorker worker([&] { done.Done(); });
    std::atomic<int> asked{0};
    for (const bool alive : {true, false}) {
        auto reader = std::make_unique<ScriptedReader>();
        reader->failFrom = 0x2000;
        ASSERT_TRUE(worker.Start(MakeRead(std::move(reader), 1, 0x1000, [&] {
            ++asked;
            return alive;
        })));
        ASSERT_TRUE(done.WaitFor(alive ? 1 : 3));
        EXPECT_TRUE(worker.Take()->ok);
        EXPECT_EQ(asked.load(), alive ? 0 : 1);

        auto failing = std::make_unique<ScriptedReader>();
        failing->failFrom = 0x1000;
        ASSERT_TRUE(worker.Start(MakeRead(std::move(failing), 2, 0x1000, [&] {
            ++asked;
            return alive;
        })));
        ASSERT_TRUE(done.WaitFor(alive ? 2 : 4));
        const auto result = worker.Take();
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(result->processAlive, alive);
        EXPECT_EQ(asked.load(), alive ? 1 : 2);
    }
}

TEST(LiveReadWorker, GoingAwayWaitsForTheReadThatRuns)
{
    std::atomic<int> dones{0};
    auto reader = std::make_unique<ScriptedReader>();
    ScriptedReader* raw = reader.get();
    raw->Hold();
    std::thread releaser;
    {
        LiveReadWorker worker([&] { ++dones; });
        ASSERT_TRUE(worker.Start(MakeRead(std::move(reader), 1, 0x1000)));
        ASSERT_TRUE(raw->WaitStarted(1));
        releaser = std::thread([raw] {
            std::this_thread::sleep_for(50ms);
            raw->Release();
        });
    }
    // The worker was joined after the read ended, which had its result made.
    EXPECT_EQ(dones.load(), 1);
    releaser.join();
}

}  // namespace
}  // namespace kx
