// The searcher over memory held by the test: window sizes from one byte up give the hits that
// one look at each whole region gives, every matcher agrees with a plain scan, and what was
// read before a region failed still counts.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "search/Matcher.h"
#include "search/SearchPattern.h"
#include "search/Searcher.h"
#include "tests/support/SearchRecording.h"

namespace kx::test {
namespace {

using namespace kx::search;

// Regions of bytes held here; a read fails when it touches a failing address or leaves a region.
class HeldMemory final : public RangeReader {
public:
    // Counts every call, fails when any failAt address lies in [address, address + size), and
    // otherwise copies only when one held region contains the whole range; a read spanning two
    // adjacent regions fails because no single region holds it.
    bool Read(Address address, std::span<std::uint8_t> out) override
    {
        ++reads;
        for (const Address bad : failAt) {
            if (bad >= address && bad - address < out.size()) return false;
        }
        for (const auto& [base, bytes] : regions) {
            // Subtracting before comparing avoids overflow in address + size; the <= lets a
            // zero-length read at a region's end succeed.
            if (address >= base && address - base <= bytes.size() && out.size() <= bytes.size() - (address - base)) {
                std::memcpy(out.data(), bytes.data() + (address - base), out.size());
                return true;
            }
        }
        return false;
    }

    [[nodiscard]] std::vector<SearchRange> Ranges() const
    {
        std::vector<SearchRange> ranges;
        // One search range per held region, in base order.
        for (const auto& [base, bytes] : regions) ranges.push_back({base, bytes.size(), base, bytes.size()});
        return ranges;
    }

    // The map keeps regions ordered by base, so PlainScan lists hits in rising address order like
    // the searcher's results.
    std::map<Address, std::vector<std::uint8_t>> regions;
    // Absolute addresses that make any read covering them fail.
    std::vector<Address> failAt;
    int reads = 0;
};

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed, std::vector<std::uint8_t> alphabet)
{
    // Fixed seeds give the same bytes on every run; 'A' appears twice in the alphabet, so it is
    // twice as likely as each other byte.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = alphabet[rng() % alphabet.size()];
    return bytes;
}

PatternQuery Query(PatternKind kind, std::string text, std::uint32_t alignment = 1)
{
    PatternQuery p;
    p.kind = kind;
    p.text = std::move(text);
    p.alignment = alignment;
    return p;
}

std::vector<Hit> SearchHeld(HeldMemory& memory, const PatternQuery& query, std::size_t window, SearchSummary* out = nullptr)
{
    const CompiledPattern compiled = CompilePattern(query);
    EXPECT_FALSE(compiled.error.has_value()) << (compiled.error ? compiled.error->message : "");
    // A compile error has already failed the expectation above; an empty list follows.
    if (!compiled.matcher) return {};
    RecordingSink sink;
    JobControl control;
    SearchLimits limits;
    limits.window = window;
    const auto ranges = memory.Ranges();
    // Only the window differs from the default limits.
    const SearchSummary summary = RunSearch(memory, ranges, *compiled.matcher, sink, control, limits);
    if (out != nullptr) *out = summary;
    return sink.hits;
}

// Every start whose bytes fit value under mask, region by region: the plain scan.
std::vector<Address> PlainScan(const HeldMemory& memory, const std::vector<std::uint8_t>& value,
                               const std::vector<std::uint8_t>& mask, std::uint32_t alignment = 1)
{
    // Alignment applies to the absolute address, not the offset: in the region at 0x9001, offset 3
    // is the first start aligned to 4 (0x9004). Matches never span two regions, even adjacent
    // ones.
    std::vector<Address> hits;
    for (const auto& [base, bytes] : memory.regions) {
        for (std::size_t p = 0; p + value.size() <= bytes.size(); ++p) {
            bool match = (base + p) % alignment == 0;
            for (std::size_t i = 0; match && i < value.size(); ++i) match = (bytes[p + i] & mask[i]) == value[i];
            if (match) hits.push_back(base + p);
        }
    }
    return hits;
}

std::vector<Address> AddressesOf(const std::vector<Hit>& hits)
{
    std::vector<Address> out;
    for (const Hit& hit : hits) out.push_back(hit.address);
    return out;
}

class WindowSizes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Few distinct bytes, so hits are many and cross every edge; regions smaller and larger
        // than the windows, two of them adjacent.
        const std::vector<std::uint8_t> alphabet{'A', 'B', 'A', 0x00, 0x0A};
        // 5000 bytes at 0x1000 end at 0x2388, where the 37-byte region starts, so the two are
        // adjacent; 0x9001 is an odd base and the 3-byte region is smaller than most windows.
        memory.regions[0x1000] = RandomBytes(5000, 1, alphabet);
        memory.regions[0x1000 + 5000] = RandomBytes(37, 2, alphabet);
        memory.regions[0x9001] = RandomBytes(1777, 3, alphabet);
        memory.regions[0x20000] = RandomBytes(3, 4, alphabet);
    }
    HeldMemory memory;
};

// From one byte, smaller than every multi-byte pattern, to 1 MiB, larger than every region, so the
// last size sees each region in one window.
constexpr std::size_t kWindows[] = {1, 2, 3, 7, 16, 17, 64, 1000, 1 << 20};

TEST_F(WindowSizes, FixedAndMaskedPatternsFindWhatAPlainScanFinds)
{
    struct Case {
        PatternQuery query;
        std::vector<std::uint8_t> value;
        std::vector<std::uint8_t> mask;
    };
    const Case cases[] = {
        {Query(PatternKind::kBytes, "41"), {0x41}, {0xFF}},
        {Query(PatternKind::kBytes, "41 42 41"), {0x41, 0x42, 0x41}, {0xFF, 0xFF, 0xFF}},
        {Query(PatternKind::kBytes, "41 41 41 41"), {0x41, 0x41, 0x41, 0x41}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {Query(PatternKind::kBytes, "?? 42 ?? 0A"), {0, 0x42, 0, 0x0A}, {0, 0xFF, 0, 0xFF}},
        {Query(PatternKind::kBytes, "00 ?? ?? ??"), {0, 0, 0, 0}, {0xFF, 0, 0, 0}},
        {Query(PatternKind::kBytes, "41 42", 4), {0x41, 0x42}, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.text + " aligned " + std::to_string(c.query.alignment));
        const std::vector<Address> expected = PlainScan(memory, c.value, c.mask, c.query.alignment);
        // At least four expected hits, so a window edge that lost matches would show.
        ASSERT_GT(expected.size(), 3u) << "the case must have hits to lose";
        for (const std::size_t window : kWindows) {
            SCOPED_TRACE(window);
            EXPECT_EQ(AddressesOf(SearchHeld(memory, c.query, window)), expected);
        }
    }
}

TEST_F(WindowSizes, TextWithCaseIgnoredIsAMaskedScan)
{
    PatternQuery query = Query(PatternKind::kText, "aBa");
    query.ignoreCase = true;
    // Masking with 0xDF clears bit 0x20, so 'a' (0x61) and 'A' (0x41) both give 0x41; 0x00 and
    // 0x0A never become 'A' or 'B'.
    const auto expected = PlainScan(memory, {'A', 'B', 'A'}, {0xDF, 0xDF, 0xDF});
    ASSERT_GT(expected.size(), 3u);
    for (const std::size_t window : kWindows) EXPECT_EQ(AddressesOf(SearchHeld(memory, query, window)), expected) << window;
}

TEST_F(WindowSizes, ExpressionsGiveTheSameHitsWhateverTheWindow)
{
    const char* expressions[] = {"A[AB]{0,5}B", "B+", "(?<=B)AA", "^A", "B$", "A\\n", "\\bAB", "[AB]{3}(?=\\x00)",
                                 "A.{2,40}?B"};
    for (const char* text : expressions) {
        SCOPED_TRACE(text);
        const PatternQuery query = Query(PatternKind::kExpression, text);
        // 1 MiB holds each region whole, so this is the reference that lookbehind, lookahead,
        // anchors and lazy repeats must equal at every smaller window.
        const std::vector<Hit> whole = SearchHeld(memory, query, 1 << 20);
        ASSERT_FALSE(whole.empty());
        for (const std::size_t window : kWindows) {
            SCOPED_TRACE(window);
            EXPECT_EQ(SearchHeld(memory, query, window), whole);
        }
    }
}

TEST_F(WindowSizes, HitsAndTheirContextDoNotDependOnTheWindow)
{
    const PatternQuery query = Query(PatternKind::kBytes, "41 ?? 41");
    const std::vector<Hit> whole = SearchHeld(memory, query, 1 << 20);
    // Hits compare as whole values, so context bytes must match along with addresses.
    for (const std::size_t window : kWindows) EXPECT_EQ(SearchHeld(memory, query, window), whole) << window;
}

TEST(Searcher, WhatWasReadBeforeARegionFailedStillCounts)
{
    HeldMemory memory;
    std::vector<std::uint8_t> bytes(100, 0);
    for (const std::size_t at : {5u, 40u, 62u}) bytes[at] = 0x77;  // 62: in the last window's context
    memory.regions[0x1000] = bytes;
    memory.regions[0x5000] = std::vector<std::uint8_t>(10, 0x77);
    memory.failAt = {0x1000 + 64};  // the fifth window of 16 fails
    SearchSummary summary;
    const std::vector<Hit> hits = SearchHeld(memory, Query(PatternKind::kBytes, "77"), 16, &summary);
    // Offsets 5, 40 and 62 lie in the 64 bytes read before the failure, and all ten bytes of the
    // second region match.
    std::vector<Address> expected{0x1000 + 5, 0x1000 + 40, 0x1000 + 62};
    for (Address i = 0; i < 10; ++i) expected.push_back(0x5000 + i);
    EXPECT_EQ(AddressesOf(hits), expected);
    EXPECT_EQ(summary.unreadable, 1u);
    // Only those 64 bytes and the second region's ten count as searched; all 100 + 10 count as to
    // be searched.
    EXPECT_EQ(summary.bytesSearched, 64u + 10u);
    EXPECT_EQ(summary.bytesToSearch, 110u);
    // The hit before the failure has what was read after it as context, no more.
    EXPECT_EQ(hits[2].contextAddress + hits[2].context.size(), 0x1000u + 64);
}

TEST(Searcher, AnExpressionHitLongerThanTheLimitIsNotFoundButLaterOnesAre)
{
    HeldMemory memory;
    std::vector<std::uint8_t> bytes(3 * kMaxExpressionHit, 'x');
    bytes[10] = '<';
    bytes[10 + kMaxExpressionHit + 100] = '>';  // closes a match longer than the limit
    bytes[2 * kMaxExpressionHit] = '<';
    bytes[2 * kMaxExpressionHit + 5] = '>';
    memory.regions[0x100000] = bytes;
    SearchSummary summary;
    // The match from offset 10 is longer than kMaxExpressionHit and is dropped without an error;
    // the six-byte match at 2 * kMaxExpressionHit is still found, and every byte counts as
    // searched.
    const auto hits = SearchHeld(memory, Query(PatternKind::kExpression, "<x*>"), kSearchWindow, &summary);
    EXPECT_EQ(AddressesOf(hits), std::vector<Address>{0x100000 + 2 * kMaxExpressionHit});
    EXPECT_EQ(summary.error, "");
    EXPECT_EQ(summary.bytesSearched, bytes.size());
}

TEST(Searcher, TheCapSaysSoOnlyWhenMoreHitsExist)
{
    HeldMemory memory;
    memory.regions[0x1000] = std::vector<std::uint8_t>(50, 0x11);
    struct Case {
        std::uint64_t cap;
        std::size_t hits;
        bool capped;
    };
    // 50 matching bytes: a cap of 49 or 1 stops with hits left and is capped; 50 or 51 finds all
    // 50 and is not, since nothing remains.
    for (const Case c : {Case{49, 49, true}, Case{50, 50, false}, Case{51, 50, false}, Case{1, 1, true}}) {
        SCOPED_TRACE(c.cap);
        const CompiledPattern compiled = CompilePattern(Query(PatternKind::kBytes, "11"));
        RecordingSink sink;
        JobControl control;
        SearchLimits limits;
        limits.maxHits = c.cap;
        limits.window = 8;
        const auto ranges = memory.Ranges();
        const SearchSummary summary = RunSearch(memory, ranges, *compiled.matcher, sink, control, limits);
        EXPECT_EQ(sink.hits.size(), c.hits);
        EXPECT_EQ(summary.hits, c.hits);
        EXPECT_EQ(summary.capped, c.capped);
        // The summary handed to the sink must equal the one returned.
        EXPECT_EQ(sink.summary, summary);
    }
}

TEST(Searcher, TheMatcherIsChosenByThePattern)
{
    struct Case {
        PatternQuery query;
        MatcherKind kind;
    };
    // "ab1" has letters to fold and needs a masked matcher; "123" has none and stays fixed.
    PatternQuery folded = Query(PatternKind::kText, "ab1");
    folded.ignoreCase = true;
    PatternQuery foldedDigits = Query(PatternKind::kText, "123");
    foldedDigits.ignoreCase = true;
    PatternQuery number = Query(PatternKind::kValue, "7");
    // A double value takes the float matcher, while the integer "7" is matched as fixed bytes.
    PatternQuery real = Query(PatternKind::kValue, "7.5");
    real.type = ValueType::kDouble;
    const Case cases[] = {
        {Query(PatternKind::kBytes, "DE AD BE EF"), MatcherKind::kFixed},
        {Query(PatternKind::kBytes, "DE ?? BE EF"), MatcherKind::kMasked},
        {Query(PatternKind::kText, "abc"), MatcherKind::kFixed},
        {folded, MatcherKind::kMasked},
        {foldedDigits, MatcherKind::kFixed},  // nothing to fold
        {number, MatcherKind::kFixed},
        {real, MatcherKind::kFloat},
        {Query(PatternKind::kExpression, "a+b"), MatcherKind::kExpression},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.text);
        const CompiledPattern compiled = CompilePattern(c.query);
        ASSERT_TRUE(compiled.matcher);
        EXPECT_EQ(compiled.matcher->Kind(), c.kind);
    }
}

}  // namespace
}  // namespace kx::test
