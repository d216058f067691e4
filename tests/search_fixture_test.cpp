// Searches of the real fixture process, here, on a peer and through a peer's reads: hits on
// window and region edges of a region of several windows, nothing invented across two adjacent
// mappings, the kernel's unreadable [vvar] pages between readable ones, a region unmapped while
// the search runs, and a cancel.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerDispatch.h"
#include "search/ProcessSearch.h"
#include "search/SearchFeature.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/LoopbackLink.h"
#include "tests/support/SearchRecording.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using namespace kx::search;

// Tag positions below are offsets from this window size, so hits land on window edges whatever
// value the search uses.
constexpr Address W = kSearchWindow;
// Four and a half windows: the region spans five windows, the last one half full, so the final
// window is shorter than the rest.
constexpr Address kBigSize = 4 * W + W / 2;
// The tag's eight bytes are distinct, so a match of it, or of any part of it, can start at only
// one place within each copy.
const std::vector<std::uint8_t> kTag{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};

// An alignment of 1 allows a hit at any address.
PatternQuery Query(PatternKind kind, std::string text, std::uint32_t alignment = 1)
{
    PatternQuery p;
    p.kind = kind;
    p.text = std::move(text);
    p.alignment = alignment;
    return p;
}

// A range scope covering exactly [start, start + size).
SearchScope Range(Address start, Address size)
{
    SearchScope s;
    s.kind = ScopeKind::kRange;
    s.start = start;
    s.size = size;
    return s;
}

// A line of the fixture's own /proc maps whose name starts with prefix: its start and end.
std::vector<std::pair<Address, Address>> MappingsNamed(ProcessId pid, std::string_view prefix)
{
    // Each maps line begins "start-end" in hexadecimal and ends with the mapping's name, if it has
    // one.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::pair<Address, Address>> found;
    std::string line;
    while (std::getline(maps, line)) {
        // The name is taken as the text after the last space, and only prefix.size() characters
        // are compared, so a prefix such as "[vvar" also picks up longer names that begin with it.
        const auto space = line.rfind(' ');
        if (space == std::string::npos || line.compare(space + 1, prefix.size(), prefix) != 0) continue;
        // The dash character consumes the '-' between the two hexadecimal addresses.
        std::istringstream in(line);
        Address start = 0;
        Address end = 0;
        char dash = 0;
        in >> std::hex >> start >> dash >> end;
        found.emplace_back(start, end);
    }
    return found;
}

class SearchFixture : public ::testing::Test {
protected:
    // Every test starts from the same contents: tags on window and region edges, text, numbers and
    // a float inside the big region, and two bytes at the end of the edge page.
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body runs, so no test uses a fixture that
        // failed to start.
        ASSERT_TRUE(target.Ready()) << target.Error();
        big = target.Big(kBigSize);
        // A zero base is taken as the region not being made.
        ASSERT_NE(big, 0u);
        // The tags sit at the region's first byte (0), across the first window edge (bytes W-3 to
        // W+4), ending on the second window's last byte (2W-8 to 2W-1), starting the third window
        // (2W) and ending on the region's last byte (kBigSize-8).
        for (const Address at : {Address{0}, W - 3, 2 * W - 8, 2 * W, kBigSize - 8}) Put(big + at, kTag);
        // "Kx" in UTF-16LE, placed at an odd offset so an encoded text match must not assume
        // two-byte alignment.
        Put(big + 0x3001, {'K', 0, 'x', 0});
        // 0x12345678 in little-endian order, which is the decimal 305419896 the number queries
        // type. Offset 0x4004 is a multiple of 4 and 0x4011 is not, so with a 4-aligned base only
        // the first copy passes the alignment-4 query.
        Put(big + 0x4004, {0x78, 0x56, 0x34, 0x12});
        Put(big + 0x4011, {0x78, 0x56, 0x34, 0x12});
        // The float's raw bytes are stored. The query "3.14" allows half a unit of its last digit
        // (0.005), and 3.14159 lies within that.
        const float pi = 3.14159F;
        std::vector<std::uint8_t> bits(sizeof pi);
        std::memcpy(bits.data(), &pi, sizeof pi);
        Put(big + 0x5000, bits);
        // The last bytes of a read-write page that a read-only file view follows directly.
        Put(L().edge + 4094, {0xC1, 0xC2});
    }
    void TearDown() override
    {
        // The link runs its own machinery over the fixture's sources, so it is stopped before they
        // are destroyed.
        if (link) link->Stop();
    }

    // The bytes are written one at a time through the fixture process. A failed ASSERT here leaves
    // only this helper, and the failure stays recorded on the test.
    void Put(Address at, const std::vector<std::uint8_t>& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_TRUE(target.Set(at + i, bytes[i]));
    }
    const FixtureLayout& L() const { return target.Layout(); }

    // Any previous link is stopped and dropped first, so each call gives a fresh source for the
    // route. Without the SearchFeature on the server, the client has to search through plain
    // reads. With it, the search runs on the peer. The route check confirms which one was chosen.
    MemorySource& Open(SearchRoute route)
    {
        if (link) link->Stop();
        link.reset();
        if (route == SearchRoute::kHere) {
            EXPECT_EQ(here.SelectProcess(target.Pid()), 1);
            return here;
        }
        LoopbackOptions options;
        // Each piece the loopback carries is at most 65536 bytes.
        options.maxPiece = 1 << 16;
        if (route == SearchRoute::kOnPeer) {
            options.addFeatures = [](ServerDispatch& d) { d.AddFeature(std::make_unique<SearchFeature>()); };
        }
        remote = std::make_unique<RemoteMemorySource>(nullptr, RemoteTimings{10ms, 1000, 1000});
        link = std::make_unique<LoopbackLink>(*remote, served, options);
        link->Start();
        EXPECT_EQ(RouteFor(*remote), route);
        // Selecting the fixture's pid is expected to report 1 on both the local source and the
        // remote one.
        EXPECT_EQ(remote->SelectProcess(target.Pid()), 1);
        return *remote;
    }

    FixtureProcess target;
    Address big = 0;
    LocalMemorySource here{MakePlatformProcessServices()};
    // The loopback peer serves reads and searches from this second local source, which looks at
    // the same fixture process.
    LocalMemorySource served{MakePlatformProcessServices()};
    std::unique_ptr<RemoteMemorySource> remote;
    // The link is declared after remote and served, so it is destroyed before the objects it
    // refers to.
    std::unique_ptr<LoopbackLink> link;
};

// kHere comes first: its pass fills the reference hits that the other two routes are compared
// against.
constexpr SearchRoute kRoutes[] = {SearchRoute::kHere, SearchRoute::kOnPeer, SearchRoute::kThroughReads};

TEST_F(SearchFixture, EveryWayFindsTheSameHitsOnTheEdges)
{
    struct Case {
        const char* name;
        PatternQuery query;
        SearchScope scope;
        std::vector<Address> hits;
        // maxHits caps the number of hits reported, and capped is whether the summary should say
        // the cap cut the search short.
        std::uint64_t maxHits;
        bool capped;
    };
    const std::string tag = "F1 F2 F3 F4 F5 F6 F7 F8";
    const SearchScope inBig = Range(big, kBigSize);
    PatternQuery utf16 = Query(PatternKind::kText, "Kx");
    utf16.encoding = TextEncoding::kUtf16le;
    PatternQuery aligned = Query(PatternKind::kValue, "305419896", 4);
    PatternQuery anywhere = Query(PatternKind::kValue, "305419896");
    PatternQuery real = Query(PatternKind::kValue, "3.14");
    real.type = ValueType::kFloat;
    // The addresses where the five tags start, in ascending order as the sink is expected to
    // record them.
    const std::vector<Address> tags{big, big + W - 3, big + 2 * W - 8, big + 2 * W, big + kBigSize - 8};
    const std::vector<Case> cases{
        {"a region's first and last byte, window edges", Query(PatternKind::kBytes, tag), inBig, tags, 100, false},
        {"a wildcard first", Query(PatternKind::kBytes, "?? F1 F2 F3"), inBig,
         {big + W - 4, big + 2 * W - 9, big + 2 * W - 1, big + kBigSize - 9}, 100, false},
        {"a wildcard last", Query(PatternKind::kBytes, "F6 F7 F8 ??"), inBig,
         {big + 5, big + W + 2, big + 2 * W - 3, big + 2 * W + 5}, 100, false},
        {"an expression", Query(PatternKind::kExpression, "\\xF1\\xF2\\xF3\\xF4\\xF5\\xF6\\xF7\\xF8"), inBig, tags,
         100, false},
        {"UTF-16 at an odd address", utf16, inBig, {big + 0x3001}, 100, false},
        {"an aligned number", aligned, inBig, {big + 0x4004}, 100, false},
        {"a number anywhere", anywhere, inBig, {big + 0x4004, big + 0x4011}, 100, false},
        {"a float within its precision", real, inBig, {big + 0x5000}, 100, false},
        {"the cap at exactly the hits", Query(PatternKind::kBytes, tag), inBig, tags, 5, false},
        {"the cap below them", Query(PatternKind::kBytes, tag), inBig, {tags.begin(), tags.begin() + 4}, 4, true},
        {"nothing across two adjacent mappings", Query(PatternKind::kBytes, "C1 C2 09 0C"), Range(L().edge, 2 * 4096),
         {}, 100, false},
        {"the part in the first mapping", Query(PatternKind::kBytes, "C1 C2"), Range(L().edge, 2 * 4096),
         {L().edge + 4094}, 100, false},
    };
    // Holds whole Hit records per case, in case order, so the other routes must agree on every
    // field, not only the addresses.
    std::vector<std::vector<Hit>> seenHere;
    for (const SearchRoute route : kRoutes) {
        SCOPED_TRACE(static_cast<int>(route));
        MemorySource& source = Open(route);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            RecordingSink sink;
            JobControl control;
            // A fresh sink and control per case keep hits and progress from leaking between cases.
            const SearchSummary summary = SearchProcess(source, {c.query, c.scope, c.maxHits}, sink, control);
            EXPECT_EQ(summary.error, "");
            EXPECT_EQ(sink.Addresses(), c.hits);
            EXPECT_EQ(summary.capped, c.capped);
            // Every case stays within readable memory, so no route may report an unreadable range.
            EXPECT_TRUE(sink.unreadable.empty());
            if (route == SearchRoute::kHere) {
                seenHere.push_back(sink.hits);
            } else {
                // Case i here is compared with case i of the kHere pass.
                EXPECT_EQ(sink.hits, seenHere[i]);
            }
        }
    }
}

TEST_F(SearchFixture, TheKernelsUnreadablePagesAreNamedAndTheSearchGoesOn)
{
    // The "[vvar" prefix also matches other names that begin with it, so every such mapping is
    // collected.
    const auto vvar = MappingsNamed(target.Pid(), "[vvar");
    const auto vdso = MappingsNamed(target.Pid(), "[vdso]");
    ASSERT_FALSE(vvar.empty());
    // Exactly one [vdso] image is expected, so its first byte is the only ELF header to find.
    ASSERT_EQ(vdso.size(), 1u);
    // The [vvar] pages and the [vdso] image lie side by side; the scope holds them all.
    Address low = vdso[0].first;
    Address high = vdso[0].second;
    // The scope is widened to run from the lowest start to the highest end of all these mappings.
    for (const auto& [start, end] : vvar) {
        low = std::min(low, start);
        high = std::max(high, end);
    }
    for (const SearchRoute route : kRoutes) {
        SCOPED_TRACE(static_cast<int>(route));
        MemorySource& source = Open(route);
        RecordingSink sink;
        JobControl control;
        // "7F 45 4C 46" is the ELF magic, which starts the [vdso] image.
        const SearchSummary summary =
            SearchProcess(source, {Query(PatternKind::kBytes, "7F 45 4C 46"), Range(low, high - low)}, sink, control);
        EXPECT_EQ(summary.error, "");
        EXPECT_EQ(sink.Addresses(), std::vector<Address>{vdso[0].first}) << "the image's ELF header";
        std::vector<Address> expected;
        // One unreadable report is expected per [vvar] mapping, at its start, in ascending address
        // order.
        for (const auto& [start, end] : vvar) expected.push_back(start);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sink.UnreadableBases(), expected);
        EXPECT_EQ(summary.unreadable, vvar.size());
        // Only the readable [vdso] bytes count as searched; the unreadable pages add nothing.
        EXPECT_EQ(summary.bytesSearched, vdso[0].second - vdso[0].first);
    }
}

// Here only: a peer (and a read through it) has read the whole region before the first hit
// comes back, so nothing is left to go away.
TEST_F(SearchFixture, ARegionUnmappedWhileTheSearchRunsIsNamedAndItsEarlierHitsStay)
{
    // Run only on the local route: as the comment above says, a peer has already read everything.
    MemorySource& source = Open(SearchRoute::kHere);
    RecordingSink sink;
    // The hit at the region's base comes from its first window. Unmapping the region then makes
    // the read of the next window fail. Returning true lets the search go on.
    sink.onHit = [&](const Hit& hit) {
        if (hit.address == big) {
            EXPECT_TRUE(target.Unmap(big));
        }
        return true;
    };
    JobControl control;
    const SearchSummary summary =
        SearchProcess(source, {Query(PatternKind::kBytes, "F1 F2 F3 F4 F5 F6 F7 F8"), Range(big, kBigSize)}, sink,
                      control);
    EXPECT_EQ(summary.error, "");
    EXPECT_EQ(sink.Addresses(), std::vector<Address>{big});
    ASSERT_EQ(sink.unreadable.size(), 1u);
    EXPECT_EQ(sink.unreadable[0].at, big + W) << "the window after the one that was read";
    // Only the first window was read before the region went away.
    EXPECT_EQ(summary.bytesSearched, W);
    EXPECT_EQ(control.done.load(), control.total.load()) << "the rest counts as done for the progress";
}

TEST_F(SearchFixture, CancelEndsTheSearchAtTheNextWindow)
{
    // A 4 GiB region (1 << 32 bytes); a zero base is taken as failure.
    const Address lazy = target.Lazy(Address{1} << 32);
    ASSERT_NE(lazy, 0u);
    MemorySource& source = Open(SearchRoute::kHere);
    RecordingSink sink;
    JobControl control;
    // Cancel is requested at the first progress report. The search finishes that window and stops
    // before the next one, so exactly one window is searched.
    sink.onProgress = [&](std::uint64_t, std::uint64_t) { control.Cancel(); };
    const SearchSummary summary =
        SearchProcess(source, {Query(PatternKind::kBytes, "F1 F2"), Range(lazy, Address{1} << 32)}, sink, control);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.bytesSearched, W);
    // The planned total still covers the whole scope, though little of it was searched.
    EXPECT_EQ(summary.bytesToSearch, Address{1} << 32);
}

}  // namespace
}  // namespace kx::test
