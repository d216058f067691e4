// Value scans over a fake process: a first scan finds every value at window and region edges, a
// next scan narrows over the candidates only, an unknown first scan keeps the bytes in the cache
// folder, candidates beyond the memory bound go to a file and come back the same, and a
// cancelled scan leaves the candidates as they were.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "snapshot/CandidateStore.h"
#include "snapshot/ValueScan.h"
#include "tests/support/SnapshotTestSupport.h"

namespace kx::test {
namespace {

using namespace snapshot;

// Signed inputs are stored as their 64-bit two's complement bits; value is the exact value or a
// range's low end, high the range's top, and high is 0 when omitted.
Comparison ValueIs(std::int64_t value, std::int64_t high = 0)
{
    Comparison c;
    c.value.bits = static_cast<std::uint64_t>(value);
    c.high.bits = static_cast<std::uint64_t>(high);
    return c;
}

// Lists every candidate address in order by asking for up to a million rows from index 0, with no
// reader since only addresses are used.
std::vector<Address> Addresses(const ValueScanner& scanner)
{
    std::vector<Address> out;
    for (const CandidateRow& row : scanner.Rows(0, 1000000, nullptr)) out.push_back(row.address);
    return out;
}

class ValueScanTest : public ::testing::Test {
protected:
    // Every scanner here writes any files into the fixture's temporary folder and scans the fake
    // process; the type defaults to 32-bit signed.
    ScanSettings Settings(ValueType type = ValueType::kI32) const
    {
        ScanSettings s;
        s.type = type;
        s.limits.folder = folder_.Path();
        s.pid = kScanPid;
        return s;
    }
    // Uses a fresh reader and job for each call; after an uncancelled first scan the job must
    // report all of its work done.
    ScanReport First(ValueScanner& scanner, FirstKind kind, const Comparison& c)
    {
        auto reader = machine_.Reader();
        JobControl job;
        ScanReport report = scanner.First(kind, c, machine_.Regions(), *reader, job);
        EXPECT_EQ(job.done.load(), job.total.load());
        return report;
    }
    // Unlike First, this does not check the job's progress; the comparison defaults to empty for
    // kinds that need no operand.
    ScanReport Next(ValueScanner& scanner, NextKind kind, const Comparison& c = {})
    {
        auto reader = machine_.Reader();
        JobControl job;
        return scanner.Next(kind, c, *reader, job);
    }

    // Tests list this folder's contents to see which files a scan keeps or removes.
    TempFolder folder_;
    // Fake memory the scans read; tests change it with Put and make ranges unreadable with
    // FailReads.
    ScanMachine machine_;
};

TEST_F(ValueScanTest, AFirstScanFindsEveryValueAtWindowAndRegionEdges)
{
    struct Case {
        const char* name;
        FirstKind kind;
        Comparison comparison;
        bool writableOnly;
        std::vector<Address> expected;
    };
    // The value sits near A's start, inside A, in A's last 4-byte slot, and on both sides of a
    // window edge in C.
    const std::vector<Address> writable = {kScanA + 0x10, kScanA + 0x2000, kScanA + kScanASize - 4, kScanC + kScanWindow - 4, kScanC + kScanWindow};
    const Case cases[] = {
        {"exact, writable regions", FirstKind::kExact, ValueIs(kScanValue), true, writable},
        {"exact, every region", FirstKind::kExact, ValueIs(kScanValue), false,
         {kScanA + 0x10, kScanA + 0x2000, kScanA + kScanASize - 4, kScanB + 0x100, kScanC + kScanWindow - 4, kScanC + kScanWindow}},
        {"a range around it", FirstKind::kRange, ValueIs(kScanValue - 1, kScanValue + 1), true, writable},
        {"a range just above it", FirstKind::kRange, ValueIs(kScanValue + 1, kScanValue + 9), true, {}},
        {"a value found nowhere", FirstKind::kExact, ValueIs(kScanValue + 1), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSettings settings = Settings();
        settings.writableOnly = c.writableOnly;
        // A new scanner per case, so no candidates carry over.
        ValueScanner scanner(settings);
        const ScanReport report = First(scanner, c.kind, c.comparison);
        ASSERT_TRUE(report.ok) << report.error;
        EXPECT_EQ(Addresses(scanner), c.expected);
        EXPECT_EQ(report.candidates, c.expected.size());
        EXPECT_EQ(scanner.Count(), c.expected.size());
        // Whole regions are counted: A and C always, B only when writableOnly is off, which is
        // also the only case that finds the copy in B.
        EXPECT_EQ(report.bytesScanned, kScanASize + kScanCSize + (c.writableOnly ? 0 : kScanBSize));
    }
}

TEST_F(ValueScanTest, AValueAcrossAWindowEdgeIsFoundOnlyWhereValuesMayStart)
{
    // Clears the two aligned values at the edge of C's first window and writes the value two bytes
    // before it, so it straddles the edge.
    machine_.Put<std::int32_t>(kScanC + kScanWindow - 4, 0);
    machine_.Put<std::int32_t>(kScanC + kScanWindow, 0);
    machine_.Put<std::int32_t>(kScanC + kScanWindow - 2, kScanValue);
    for (const std::uint32_t alignment : {0u, 1u, 2u}) {
        SCOPED_TRACE(alignment);
        ScanSettings settings = Settings();
        settings.alignment = alignment;
        ValueScanner scanner(settings);
        ASSERT_TRUE(First(scanner, FirstKind::kExact, ValueIs(kScanValue)).ok);
        const std::vector<Address> found = Addresses(scanner);
        const bool across = std::find(found.begin(), found.end(), kScanC + kScanWindow - 2) != found.end();
        EXPECT_EQ(across, alignment != 0) << "natural alignment puts no int32 at an address of 2 mod 4";
        // A's three values are found in every case; the straddling one adds a fourth when
        // alignment 1 or 2 allows its start.
        EXPECT_EQ(found.size(), alignment != 0 ? 4u : 3u);
    }
}

TEST_F(ValueScanTest, NextScansNarrowOverTheCandidatesOnly)
{
    struct Case {
        const char* name;
        NextKind kind;
        std::int64_t value;
        std::vector<Address> expected;
    };
    // After the first scan: the first value goes up by 3, the second down by 1, a value appears
    // outside the candidates (which a next scan never sees).
    const Address up = kScanA + 0x10;
    const Address down = kScanA + 0x2000;
    const std::vector<Address> same = {kScanA + kScanASize - 4, kScanC + kScanWindow - 4, kScanC + kScanWindow};
    std::vector<Address> all = {up, down};
    all.insert(all.end(), same.begin(), same.end());
    const Case cases[] = {
        {"increased", NextKind::kIncreased, 0, {up}},
        {"decreased", NextKind::kDecreased, 0, {down}},
        {"changed", NextKind::kChanged, 0, {up, down}},
        {"unchanged", NextKind::kUnchanged, 0, same},
        {"= the new value", NextKind::kEqual, kScanValue + 3, {up}},
        {"!= the old value", NextKind::kNotEqual, kScanValue, {up, down}},
        {"< the old value", NextKind::kLess, kScanValue, {down}},
        {"> the old value", NextKind::kGreater, kScanValue, {up}},
        {"increased by 3", NextKind::kIncreasedBy, 3, {up}},
        {"increased by 2", NextKind::kIncreasedBy, 2, {}},
        {"decreased by 1", NextKind::kDecreasedBy, 1, {down}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh memory per case, since the writes below would otherwise persist into the next
        // case.
        ScanMachine fresh;
        machine_ = std::move(fresh);
        ValueScanner scanner(Settings());
        ASSERT_TRUE(First(scanner, FirstKind::kExact, ValueIs(kScanValue)).ok);
        ASSERT_EQ(Addresses(scanner), all);
        machine_.Put<std::int32_t>(up, kScanValue + 3);
        machine_.Put<std::int32_t>(down, kScanValue - 1);
        // No case expects kScanA + 0x100, not even kEqual with kScanValue + 3, which that value
        // would match.
        machine_.Put<std::int32_t>(kScanA + 0x100, kScanValue + 3);
        // The operand is the new value for kEqual, the old one for kNotEqual, kLess and kGreater,
        // and the step for the By kinds.
        const ScanReport report = Next(scanner, c.kind, ValueIs(c.value));
        ASSERT_TRUE(report.ok) << report.error;
        EXPECT_EQ(Addresses(scanner), c.expected);
        // Every candidate stays readable, so none are lost.
        EXPECT_EQ(report.lost, 0u);
        // The stored values are the ones this scan saw.
        for (const CandidateRow& row : scanner.Rows(0, 10, nullptr)) {
            // Ten rows cover all five possible survivors; up and down show their new values, the
            // rest still kScanValue.
            EXPECT_EQ(static_cast<std::int32_t>(row.stored.bits), row.address == up     ? kScanValue + 3
                                                                  : row.address == down ? kScanValue - 1
                                                                                        : kScanValue);
        }
    }
}

TEST_F(ValueScanTest, AnUnknownFirstScanKeepsTheBytesAndTakesEverySlot)
{
    ValueScanner scanner(Settings());
    const ScanReport first = First(scanner, FirstKind::kUnknown, {});
    ASSERT_TRUE(first.ok) << first.error;
    // With int32 naturally aligned, every 4-byte slot of A and C is a candidate.
    const std::uint64_t slots = (kScanASize + kScanCSize) / 4;
    EXPECT_EQ(first.candidates, slots);
    EXPECT_EQ(scanner.Count(), slots);
    const std::string kept = scanner.UnknownPath();
    // rfind from position 0 tests that the path begins with the folder followed by /unknown-.
    EXPECT_EQ(kept.rfind(folder_.Path() + "/unknown-", 0), 0u) << kept;
    EXPECT_EQ(folder_.Names().size(), 1u);
    // The rows come from the kept bytes, across the regions.
    const auto rows = scanner.Rows(kScanASize / 4 - 1, 2, nullptr);
    // Index kScanASize / 4 - 1 is A's last slot, so the two rows straddle the region boundary: A's
    // final value, then C's first address.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].address, kScanA + kScanASize - 4);
    EXPECT_EQ(static_cast<std::int32_t>(rows[0].stored.bits), kScanValue);
    EXPECT_EQ(rows[1].address, kScanC);

    machine_.Put<std::int32_t>(kScanA + 0x40, 99);
    machine_.Put<std::int32_t>(kScanC + kScanWindow + 0x10, -1);  // in the last block, past a window
    const ScanReport next = Next(scanner, NextKind::kChanged);
    ASSERT_TRUE(next.ok) << next.error;
    // Only the two addresses written since the unknown scan survive a changed scan.
    EXPECT_EQ(Addresses(scanner), (std::vector<Address>{kScanA + 0x40, kScanC + kScanWindow + 0x10}));
    // Once the candidates are explicit, no kept path is reported.
    EXPECT_TRUE(scanner.UnknownPath().empty());
    EXPECT_TRUE(folder_.Names().empty()) << "the kept bytes go once the candidates are explicit";
}

TEST_F(ValueScanTest, AnUnknownScanAlignedByOneComparesValuesAcrossBlocks)
{
    ScanSettings settings = Settings();
    settings.alignment = 1;
    ValueScanner scanner(settings);
    ASSERT_TRUE(First(scanner, FirstKind::kUnknown, {}).ok);
    // Alignment 1 makes each byte a start, giving each region its size minus 3 slots where four
    // bytes still fit.
    EXPECT_EQ(scanner.Count(), (kScanASize - 3) + (kScanCSize - 3));
    // A value across the edge of the first 1 MiB block of C.
    machine_.Put<std::int32_t>(kScanC + kScanWindow - 4, 0);
    machine_.Put<std::int32_t>(kScanC + kScanWindow, 0);
    machine_.Put<std::int32_t>(kScanC + kScanWindow - 2, 0x01020304);
    // Only the slot two bytes before the block edge holds the value, built from bytes on both
    // sides of the edge.
    const ScanReport next = Next(scanner, NextKind::kEqual, ValueIs(0x01020304));
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(Addresses(scanner), std::vector<Address>{kScanC + kScanWindow - 2});
}

TEST_F(ValueScanTest, CandidatesBeyondTheBoundGoToAFileAndComeBackTheSame)
{
    ValueScanner inMemory(Settings(ValueType::kU8));
    ScanSettings tight = Settings(ValueType::kU8);
    // A 10000-byte memory bound with 4096-byte pages, against the default limits of the other
    // scanner.
    tight.limits.memoryBound = 10000;
    tight.limits.pageBytes = 4096;
    ValueScanner spilled(tight);
    for (ValueScanner* s : {&inMemory, &spilled}) ASSERT_TRUE(First(*s, FirstKind::kExact, ValueIs(0)).ok);
    ASSERT_NE(spilled.Store(), nullptr);
    // The bounded store has written candidates to a file and holds no more than its bound in
    // memory; the default store wrote none.
    EXPECT_GT(spilled.Store()->SpilledBytes(), 0u);
    EXPECT_LE(spilled.Store()->HeldBytes(), 10000u);
    EXPECT_EQ(inMemory.Store()->SpilledBytes(), 0u);
    EXPECT_EQ(spilled.Count(), inMemory.Count());
    auto reader = machine_.Reader();
    // Rows from index 5000, with current values read, must match whether they come from the file
    // or from memory.
    EXPECT_EQ(spilled.Rows(5000, 300, reader.get()), inMemory.Rows(5000, 300, reader.get()));
    machine_.Put<std::uint8_t>(kScanC + 0x777, 5);
    for (ValueScanner* s : {&inMemory, &spilled}) ASSERT_TRUE(Next(*s, NextKind::kChanged).ok);
    // After one byte changed in C, the spilled store keeps only that address.
    EXPECT_EQ(Addresses(spilled), std::vector<Address>{kScanC + 0x777});
}

TEST(CandidateStore, TheBoundReachedExactlyStaysInMemoryAndOneMoreSpills)
{
    TempFolder folder;
    StoreLimits limits;
    limits.folder = folder.Path();
    // One run header plus 100 four-byte values: exactly what 100 values at consecutive addresses
    // take.
    limits.memoryBound = CandidateStore::kRunHeader + 100 * 4;
    auto owned = std::make_unique<CandidateStore>(4, 4, limits);
    CandidateStore& store = *owned;
    std::vector<std::uint8_t> value(4);
    for (std::uint32_t i = 0; i < 100; ++i) {
        std::memcpy(value.data(), &i, 4);
        ASSERT_TRUE(store.Add(0x1000 + 4 * i, value.data()));
    }
    // Held bytes reach the bound exactly, and nothing spills yet.
    EXPECT_EQ(store.HeldBytes(), limits.memoryBound);
    EXPECT_TRUE(store.SpillPath().empty());
    EXPECT_TRUE(folder.Names().empty());
    const std::uint32_t last = 100;
    std::memcpy(value.data(), &last, 4);
    // The 101st value passes the bound: a spill file appears and memory drops back within it.
    ASSERT_TRUE(store.Add(0x1000 + 4 * 100, value.data()));
    EXPECT_FALSE(store.SpillPath().empty());
    EXPECT_EQ(folder.Names().size(), 1u);
    EXPECT_LE(store.HeldBytes(), limits.memoryBound);
    // A gap starts a new run; the values come back in order from the file and from memory.
    ASSERT_TRUE(store.Add(0x9000, value.data()));
    // The callback gets each run's start, count and packed values, and returns true every time.
    std::vector<Address> addresses;
    std::vector<std::uint32_t> values;
    ASSERT_TRUE(store.ForEachRun([&](Address start, std::uint32_t count, const std::uint8_t* packed) {
        for (std::uint32_t k = 0; k < count; ++k) {
            addresses.push_back(start + 4 * k);
            std::uint32_t v = 0;
            std::memcpy(&v, packed + 4 * k, 4);
            values.push_back(v);
        }
        return true;
    }));
    // 101 consecutive values plus the one after the gap.
    ASSERT_EQ(addresses.size(), 102u);
    EXPECT_EQ(store.Count(), 102u);
    // The first 101 come back in address order with their original values, across the file and
    // memory parts.
    for (std::uint32_t i = 0; i <= 100; ++i) {
        EXPECT_EQ(addresses[i], 0x1000 + 4 * i);
        EXPECT_EQ(values[i], i);
    }
    EXPECT_EQ(addresses.back(), 0x9000u);
    // Destroying the store removes its spill file.
    owned.reset();
    EXPECT_TRUE(folder.Names().empty()) << "the file goes with the store";
}

// Cancels its job once it has read a number of times.
class CancellingReader final : public RangeReader {
public:
    // job is held by reference, so it must outlive the reader.
    CancellingReader(std::unique_ptr<RangeReader> inner, JobControl& job, int reads)
        : inner_(std::move(inner)), job_(job), left_(reads)
    {
    }
    bool Read(Address address, std::span<std::uint8_t> out) override
    {
        // Cancels before forwarding, so the read that triggers the cancel still goes to the inner
        // reader.
        if (--left_ == 0) job_.Cancel();
        return inner_->Read(address, out);
    }

private:
    std::unique_ptr<RangeReader> inner_;
    JobControl& job_;
    int left_;
};

TEST_F(ValueScanTest, ACancelledScanLeavesTheCandidatesAsTheyWere)
{
    // Each kind is tried as the new first scan that is cancelled in the second step.
    for (const FirstKind kind : {FirstKind::kExact, FirstKind::kUnknown}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ValueScanner scanner(Settings());
        ASSERT_TRUE(First(scanner, FirstKind::kExact, ValueIs(kScanValue)).ok);
        const auto before = scanner.Rows(0, 100, nullptr);
        // Changes a candidate, so a finished scan of either kind would leave a different set.
        machine_.Put<std::int32_t>(kScanA + 0x10, 0);
        // A cancelled next scan and a cancelled new first scan.
        for (int step = 0; step < 2; ++step) {
            JobControl job;
            // With reads = 1 the very first read cancels the job.
            CancellingReader reader(machine_.Reader(), job, 1);
            const ScanReport report = step == 0 ? scanner.Next(NextKind::kUnchanged, {}, reader, job)
                                                : scanner.First(kind, ValueIs(kScanValue), machine_.Regions(), reader, job);
            EXPECT_FALSE(report.ok);
            EXPECT_TRUE(report.cancelled);
            // Progress stops short of the job's total.
            EXPECT_LT(job.done.load(), job.total.load());
            EXPECT_EQ(scanner.Rows(0, 100, nullptr), before);
            EXPECT_EQ(scanner.Count(), before.size());
        }
        // Restores the value so the next kind starts from the same candidates.
        machine_.Put<std::int32_t>(kScanA + 0x10, kScanValue);
    }
    EXPECT_TRUE(folder_.Names().empty()) << "a cancelled unknown scan keeps no file";
}

TEST_F(ValueScanTest, CandidatesWhoseMemoryWentAreCountedAndNamed)
{
    ValueScanner scanner(Settings());
    ASSERT_TRUE(First(scanner, FirstKind::kExact, ValueIs(kScanValue)).ok);
    // Makes one byte of the second candidate unreadable.
    machine_.FailReads(kScanA + 0x2000, kScanA + 0x2001);
    const ScanReport report = Next(scanner, NextKind::kUnchanged);
    ASSERT_TRUE(report.ok);
    // The scan still succeeds; that candidate is counted lost and its whole 4-byte value is
    // reported unreadable.
    EXPECT_EQ(report.lost, 1u);
    EXPECT_EQ(report.unreadable, (std::vector<ByteRange>{{kScanA + 0x2000, kScanA + 0x2004}}));
    EXPECT_EQ(Addresses(scanner),
              (std::vector<Address>{kScanA + 0x10, kScanA + kScanASize - 4, kScanC + kScanWindow - 4, kScanC + kScanWindow}));
}

TEST_F(ValueScanTest, RowsPageThroughTheCandidatesWithTheirValuesNow)
{
    ValueScanner scanner(Settings(ValueType::kU8));
    // A byte scan for 0 gives more than 10000 candidates, the first ten thousand at consecutive
    // bytes from A's start.
    ASSERT_TRUE(First(scanner, FirstKind::kExact, ValueIs(0)).ok);
    const std::uint64_t total = scanner.Count();
    EXPECT_GT(total, 10000u);
    // After the scan one byte changes and another becomes unreadable.
    machine_.Put<std::uint8_t>(kScanA + 5, 77);
    machine_.FailReads(kScanA + 7, kScanA + 8);
    auto reader = machine_.Reader();
    // With a reader each row also carries the value now in memory beside the stored one.
    const auto rows = scanner.Rows(0, 10000, reader.get());
    ASSERT_EQ(rows.size(), 10000u);
    EXPECT_EQ(rows[5].address, kScanA + 5);
    EXPECT_EQ(rows[5].now, std::optional<ScanValue>(ScanValue{77}));
    EXPECT_EQ(rows[5].stored, ScanValue{0});
    EXPECT_FALSE(rows[7].now.has_value()) << "a value that cannot be read is shown as such, the others still are";
    EXPECT_EQ(rows[8].now, std::optional<ScanValue>(ScanValue{0}));
    // Asking past the end returns only the rows that exist; the last is C's last byte.
    const auto tail = scanner.Rows(total - 3, 10, nullptr);
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail.back().address, kScanC + kScanCSize - 1);
}

}  // namespace
}  // namespace kx::test
