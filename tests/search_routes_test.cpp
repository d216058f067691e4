// One table of searches over a fake process, run three ways with the same hits: here over the
// local source, on the peer through the search family, and through the link's plain reads
// against a peer that cannot search. The fake process has hits on window edges and region edges,
// two adjacent regions, a region that cannot be read in the middle of the map and one that goes
// away while the search runs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "net/RemoteMemorySource.h"
#include "net/ServerDispatch.h"
#include "search/ProcessSearch.h"
#include "search/SearchFeature.h"
#include "tests/support/FakeProcessServices.h"
#include "tests/support/LoopbackLink.h"
#include "tests/support/SearchRecording.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using namespace kx::search;

// kPid is the process whose map is built below; kBigPid is a second fake process that only the
// cancel test searches.
constexpr ProcessId kPid = 40;
constexpr ProcessId kBigPid = 41;
// The offsets below are written in multiples of W, so each route has to join bytes across window
// edges to find the same hits.
constexpr Address W = kSearchWindow;

// The map: R1 read-write over four window edges, R2 read-only right after it, R3 with a page
// that cannot be read, R4 the module's executable code, R5 gone once R1 has been read.
constexpr Address R1 = 0x10000000;
// Four and a half windows: R1 has window edges at W, 2W, 3W and 4W, and ends half a window after
// the last one.
constexpr Address R1Size = 4 * W + W / 2;
// R2 begins at the byte after R1's last one, so the two regions touch with no gap between them.
constexpr Address R2 = R1 + R1Size;
constexpr Address R2Size = 0x1000;
constexpr Address R3 = 0x10800000;
constexpr Address R3Size = 0x3000;
constexpr Address R4 = 0x10900000;
constexpr Address R4Size = 0x2000;
constexpr Address R5 = 0x10A00000;
constexpr Address R5Size = 0x2000;
// This is an offset inside R1: the float is written here and the double 0x10 bytes after it.
constexpr Address kFloatAt = 0x5000;

// Eight distinct nonzero bytes, so zero padding never completes a partial match.
const std::vector<std::uint8_t> kTag{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};

// A string literal becomes a string_view of strlen bytes, so no terminator is copied. The
// std::string holding UTF-16 keeps all of its 14 bytes, embedded NULs included.
std::vector<std::uint8_t> BytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The offset is relative to the region's base. The caller must keep offset plus size within
// region.bytes, because no bounds are checked here.
void Put(FakeRegion& region, Address offset, const std::vector<std::uint8_t>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), region.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The byte vector is reset to size zeros, so every offset below size can be written with Put, and
// the bytes no Put writes stay zero.
FakeRegion Zeroed(Address base, Address size, std::uint32_t protect = region::kReadWrite,
                  std::uint32_t type = region::kTypePrivate)
{
    FakeRegion r = Committed(base, size, protect, type);
    r.bytes.assign(size, 0);
    return r;
}

// fake is a non-owning pointer that is kept after ownership of the services moves into source; it
// stays valid only while source lives. r5Gone is shared with the disappearance, so a test can
// bring R5 back.
struct Machine {
    FakeProcessServices* fake = nullptr;
    std::unique_ptr<LocalMemorySource> source;
    std::shared_ptr<std::atomic<bool>> r5Gone;
};

// Builds both fake processes, then hands the services to a LocalMemorySource. Every offset passed
// to Put is relative to its region's base.
Machine MakeMachine()
{
    auto fake = std::make_unique<FakeProcessServices>();
    FakeProcess& p = fake->AddProcess(kPid, "target");

    FakeRegion r1 = Zeroed(R1, R1Size);
    // Tag offsets: 0 is R1's first byte. W-3 spans W-3..W+4, across edge W. 2W-8 ends exactly at
    // edge 2W, and 2W starts on it. R1Size-8 ends on R1's last byte, next to R2.
    for (const Address at : {Address{0}, W - 3, 2 * W - 8, 2 * W, R1Size - 8}) Put(r1, at, kTag);
    // Six 0xAA bytes hold three overlapping four-byte hits, at 0x1000, 0x1001 and 0x1002, and one
    // six-byte expression hit.
    Put(r1, 0x1000, std::vector<std::uint8_t>(6, 0xAA));
    // This run covers 3W-3..3W+2, so both its byte hits and its expression hit straddle edge 3W.
    Put(r1, 3 * W - 3, std::vector<std::uint8_t>(6, 0xAA));
    // The explicit length 14 keeps the NUL high bytes, which the const char* constructor would
    // stop at after "K".
    const std::string kestrel16{"K\0e\0s\0t\0r\0e\0l\0", 14};
    // An odd offset, so a search that only tries even addresses for UTF-16 would miss it.
    Put(r1, 0x2001, BytesOf(kestrel16));
    Put(r1, 0x3000, BytesOf("Kestrel"));
    Put(r1, 0x3100, {0x8C, 0x9F, 0x8D, 0xF5});  // 検索 in code page 932
    Put(r1, 0x3200, {0x83, 0x61});              // a double-byte character whose trail byte is 'a'
    Put(r1, 0x3210, {0x83, 0x41});              // ア: its trail byte is 'A'
    // 305419896 is 0x12345678, stored little-endian. 0x4004 is a multiple of 4 and 0x4011 is not,
    // which separates the aligned case from the unaligned one.
    Put(r1, 0x4004, {0x78, 0x56, 0x34, 0x12});
    Put(r1, 0x4011, {0x78, 0x56, 0x34, 0x12});
    // The same value stored big-endian, which only the big-endian query matches.
    Put(r1, 0x4020, {0x12, 0x34, 0x56, 0x78});
    // int16 -2 is 0xFFFE in two's complement, stored little-endian as FE FF.
    Put(r1, 0x4030, {0xFE, 0xFF});
    const float pi = 3.14159F;
    const double e = 2.718281828;
    // memcpy copies the float's object representation, so the stored bytes are exactly what the
    // value search compares against.
    std::vector<std::uint8_t> bits(sizeof pi);
    std::memcpy(bits.data(), &pi, sizeof pi);
    Put(r1, kFloatAt, bits);
    bits.resize(sizeof e);
    std::memcpy(bits.data(), &e, sizeof e);
    Put(r1, kFloatAt + 0x10, bits);
    // Here HEAD is not at R1's first byte and TAIL is not at R1's end, so ^HEAD and TAIL$ must
    // both skip them.
    Put(r1, 0x6000, BytesOf("HEAD"));
    Put(r1, 0x6010, BytesOf("TAIL"));
    Put(r1, 4 * W - 4, BytesOf("TAIL"));  // ends on a window edge, not at the region's end

    // R2 is read-only and mapped. HEAD fills its first four bytes and TAIL its last four, giving
    // the only ^ and $ hits.
    FakeRegion r2 = Zeroed(R2, R2Size, region::kReadOnly, region::kTypeMapped);
    Put(r2, 0, BytesOf("HEAD"));
    Put(r2, R2Size - 4, BytesOf("TAIL"));

    // R3's tag at 0x10 lies in its first page, before the page that fails to read.
    FakeRegion r3 = Zeroed(R3, R3Size);
    Put(r3, 0x10, kTag);
    FakeRegion r4 = Zeroed(R4, R4Size, region::kExecuteRead, region::kTypeImage);
    Put(r4, 0x100, kTag);
    FakeRegion r5 = Zeroed(R5, R5Size);
    Put(r5, 0x20, kTag);
    p.regions = {r1, r2, r3, r4, r5};
    // The middle page [R3+0x1000, R3+0x2000) fails to read. The table expects R3 among the
    // unreadable bases and never its tag at 0x10 among the hits.
    p.readFailures = {{R3 + 0x1000, R3 + 0x2000}};
    // Reading R1's range makes R5 vanish, so a whole-map search finds R5 gone after reading R1.
    // The happened flag can be reset to bring R5 back.
    FakeDisappearance gone;
    gone.trigger = {R1, R1 + R1Size};
    gone.gone = {R5, R5 + R5Size};
    p.disappearances = {gone};
    FakeModule module;
    // The module covers exactly R4, so OutsideModules drops R4 and Range(R4, R4Size) picks out
    // only R4.
    module.handle = module.start = R4;
    module.size = R4Size;
    module.path = "/opt/kx/target";
    p.modules = {module};

    // A long search to cancel: 300 regions of a window each, then a terabyte.
    FakeProcess& big = fake->AddProcess(kBigPid, "big");
    // Each region is one window long, with a one-window gap before the next, so the first window
    // searched is the whole first region.
    for (Address i = 0; i < 300; ++i) big.regions.push_back(Committed(0x20000000 + i * 2 * W, W));
    // The terabyte region makes bytesToSearch far larger than anything read before a cancel
    // arrives.
    big.regions.push_back(Committed(Address{0x7E00'0000'0000}, Address{1} << 40));

    Machine m;
    m.fake = fake.get();
    // The shared flag is copied out before gone goes out of scope, so the fixture can reset R5
    // later.
    m.r5Gone = gone.happened;
    // After the move, m.fake still points at the services, which are now owned by source.
    m.source = std::make_unique<LocalMemorySource>(std::move(fake));
    return m;
}

// A search as it runs one of three ways.
class Routes : public ::testing::Test {
protected:
    // Returns the source the chosen route searches. kHere uses the local source directly; the
    // other routes build a RemoteMemorySource joined to the local source by a loopback link.
    MemorySource& Open(SearchRoute route, ProcessId pid = kPid)
    {
        // A test that loops over routes calls Open repeatedly, so the previous link is stopped
        // before a new one is built.
        Close();
        if (route == SearchRoute::kHere) {
            EXPECT_EQ(machine_.source->SelectProcess(pid), 1);
            return *machine_.source;
        }
        LoopbackOptions options;
        options.maxPiece = 1 << 16;
        // Only kOnPeer registers SearchFeature on the server. For kThroughReads the peer lacks it,
        // and the route check below expects the remote side to fall back to plain reads.
        if (route == SearchRoute::kOnPeer) {
            options.addFeatures = [](ServerDispatch& d) { d.AddFeature(std::make_unique<SearchFeature>()); };
        }
        remote_ = std::make_unique<RemoteMemorySource>(nullptr, RemoteTimings{10ms, 500, 500});
        link_ = std::make_unique<LoopbackLink>(*remote_, *machine_.source, options);
        link_->Start();
        // The route actually chosen must be the one asked for; otherwise a later comparison could
        // set a route against itself.
        EXPECT_EQ(RouteFor(*remote_), route);
        // SelectProcess is expected to answer 1 on every route before any search runs.
        EXPECT_EQ(remote_->SelectProcess(pid), 1);
        return *remote_;
    }
    // The link is stopped first, then released before remote_, since the link was built over
    // *remote_.
    void Close()
    {
        if (link_) link_->Stop();
        link_.reset();
        remote_.reset();
    }
    void TearDown() override { Close(); }
    std::vector<std::vector<Hit>> RunTable(SearchRoute route);

    // gtest builds a fresh fixture for each test, so each test starts with its own fake, a zero
    // read count and R5 present.
    Machine machine_ = MakeMachine();
    std::unique_ptr<RemoteMemorySource> remote_;
    std::unique_ptr<LoopbackLink> link_;
};

// Used only to label traces. "?" is returned for a value outside the three enumerators.
const char* Named(SearchRoute route)
{
    switch (route) {
        case SearchRoute::kHere:
            return "here";
        case SearchRoute::kOnPeer:
            return "on the peer";
        case SearchRoute::kThroughReads:
            return "through reads";
    }
    return "?";
}

// The three routes, in the order the loop tests walk them.
constexpr SearchRoute kRoutes[] = {SearchRoute::kHere, SearchRoute::kOnPeer, SearchRoute::kThroughReads};

PatternQuery Bytes(std::string text)
{
    PatternQuery p;
    p.kind = PatternKind::kBytes;
    p.text = std::move(text);
    return p;
}

// ignoreCase is passed as written. The table uses it to fold ASCII letters only, leaving
// double-byte trail bytes alone.
PatternQuery Text(TextEncoding encoding, std::string text, bool ignoreCase = false)
{
    PatternQuery p;
    p.kind = PatternKind::kText;
    p.encoding = encoding;
    p.text = std::move(text);
    p.ignoreCase = ignoreCase;
    return p;
}

// alignment 1 lets a value match at any address. tolerance, when given, replaces the tolerance
// implied by the text's own precision.
PatternQuery Value(ValueType type, std::string text, std::uint32_t alignment = 1, bool bigEndian = false,
                  std::optional<double> tolerance = std::nullopt)
{
    PatternQuery p;
    p.kind = PatternKind::kValue;
    p.type = type;
    p.text = std::move(text);
    p.alignment = alignment;
    p.bigEndian = bigEndian;
    p.tolerance = tolerance;
    return p;
}

PatternQuery Expression(std::string text)
{
    PatternQuery p;
    p.kind = PatternKind::kExpression;
    p.text = std::move(text);
    return p;
}

// A default-constructed scope. The table's Whole cases expect hits from every region that can be
// read.
SearchScope Whole()
{
    return {};
}

// start and size bound the search. A hit that only partly overlaps the range is not reported.
SearchScope Range(Address start, Address size)
{
    SearchScope s;
    s.kind = ScopeKind::kRange;
    s.start = start;
    s.size = size;
    return s;
}

// writableOnly keeps R1, R3 and R5 and drops read-only R2 and execute-read R4. executableOnly
// keeps only R4.
SearchScope Filtered(bool writable, bool executable)
{
    SearchScope s;
    s.writableOnly = writable;
    s.executableOnly = executable;
    return s;
}

SearchScope OutsideModules()
{
    SearchScope s;
    s.kind = ScopeKind::kOutsideModules;
    return s;
}

// One row of the table. The constructor's defaults give the default cap, no capping, and no length
// checks.
struct Case {
    Case(const char* n, PatternQuery p, SearchScope s, std::vector<Address> h, std::vector<Address> u,
         std::uint64_t most = kDefaultMaxHits, bool c = false, std::vector<std::uint32_t> l = {})
        : name(n), pattern(std::move(p)), scope(s), hits(std::move(h)), unreadable(std::move(u)), maxHits(most),
          capped(c), lengths(std::move(l))
    {
    }
    const char* name;
    PatternQuery pattern;
    SearchScope scope;
    // Expected hit addresses, in the order the sink receives them.
    std::vector<Address> hits;
    std::vector<Address> unreadable;  // bases, in order
    // The cap passed in the request.
    std::uint64_t maxHits;
    // Whether the summary must report that the cap ended the search.
    bool capped;
    std::vector<std::uint32_t> lengths;  // checked when given
};

// R3 (the page that fails) and R5 (the region that vanishes), in address order, as the unreadable
// records arrive.
const std::vector<Address> kBoth{R3, R5};
// The five tags placed in R1, in address order; the hit context test relies on the same order.
const std::vector<Address> kTagsInR1{R1, R1 + W - 3, R1 + 2 * W - 8, R1 + 2 * W, R1 + R1Size - 8};

// Takes a by value and returns it with more appended, leaving the caller's list unchanged.
std::vector<Address> With(std::vector<Address> a, std::initializer_list<Address> more)
{
    a.insert(a.end(), more);
    return a;
}

// The rows hold expected results derived from MakeMachine's layout. "F7 F8 48 45" expects nothing:
// R1 ends F7 F8 and R2 begins 'H' 'E', but a hit may not span two regions. With maxHits 5, the
// sixth hit at R4 ends the search, so R3 (below R4) is reported and R5 is never reached. With a
// cap of 6, the six hits fit and capped stays false.
std::vector<Case> Cases()
{
    const std::string tag = "F1 F2 F3 F4 F5 F6 F7 F8";
    return {
        {"first and last byte of a region, across a window edge, ending and starting on one", Bytes(tag), Whole(),
         With(kTagsInR1, {R4 + 0x100}), kBoth},
        {"the same without spaces", Bytes("F1F2F3F4F5F6F7F8"), Whole(), With(kTagsInR1, {R4 + 0x100}), kBoth},
        {"nothing across the edge of two adjacent regions", Bytes("F7 F8 48 45"), Whole(), {}, kBoth},
        {"a wildcard at the start needs a byte before it in the region", Bytes("?? F1 F2 F3"), Whole(),
         {R1 + W - 4, R1 + 2 * W - 9, R1 + 2 * W - 1, R1 + R1Size - 9, R4 + 0xFF}, kBoth},
        {"a wildcard at the end needs a byte after it in the region", Bytes("F6 F7 F8 ??"), Whole(),
         {R1 + 5, R1 + W + 2, R1 + 2 * W - 3, R1 + 2 * W + 5, R4 + 0x105}, kBoth},
        {"wildcards inside", Bytes("F1 ?? ?? F4"), Whole(), With(kTagsInR1, {R4 + 0x100}), kBoth},
        {"overlapping hits all count, also across a window edge", Bytes("AA AA AA AA"), Whole(),
         {R1 + 0x1000, R1 + 0x1001, R1 + 0x1002, R1 + 3 * W - 3, R1 + 3 * W - 2, R1 + 3 * W - 1}, kBoth},
        {"an expression's hit across a window edge is found once, whole", Expression("\\xAA+"), Whole(),
         {R1 + 0x1000, R1 + 3 * W - 3}, kBoth, kDefaultMaxHits, false, {6, 6}},
        {"an expression of fixed bytes", Expression("\\xF1\\xF2\\xF3\\xF4\\xF5\\xF6\\xF7\\xF8"), Whole(),
         With(kTagsInR1, {R4 + 0x100}), kBoth},
        {"^ is a region's first byte", Expression("^HEAD"), Whole(), {R2}, kBoth},
        {"$ is a region's end, not a window's", Expression("TAIL$"), Whole(), {R2 + R2Size - 4}, kBoth},
        {"an expression without anchors", Expression("HEAD"), Whole(), {R1 + 0x6000, R2}, kBoth},
        {"UTF-16 text at an odd address", Text(TextEncoding::kUtf16le, "Kestrel"), Whole(), {R1 + 0x2001}, kBoth},
        {"UTF-16 text, ASCII case ignored", Text(TextEncoding::kUtf16le, "kESTREL", true), Whole(), {R1 + 0x2001},
         kBoth},
        {"UTF-8 text", Text(TextEncoding::kUtf8, "Kestrel"), Whole(), {R1 + 0x3000}, kBoth},
        {"code page 932 text", Text(TextEncoding::kCp932, "検索"), Whole(), {R1 + 0x3100}, kBoth},
        {"case folding leaves a double-byte character's trail byte alone", Text(TextEncoding::kCp932, "ア", true),
         Whole(), {R1 + 0x3210}, kBoth},
        {"an aligned number", Value(ValueType::kInt32, "305419896", 4), Whole(), {R1 + 0x4004}, kBoth},
        {"a number at any address", Value(ValueType::kInt32, "305419896"), Whole(), {R1 + 0x4004, R1 + 0x4011},
         kBoth},
        {"a big-endian number", Value(ValueType::kUInt32, "0x12345678", 1, true), Whole(), {R1 + 0x4020}, kBoth},
        {"a negative number", Value(ValueType::kInt16, "-2"), Whole(), {R1 + 0x4030}, kBoth},
        {"a float within its typed precision", Value(ValueType::kFloat, "3.14"), Whole(), {R1 + kFloatAt}, kBoth},
        {"a float outside its typed precision", Value(ValueType::kFloat, "3.15"), Whole(), {}, kBoth},
        {"a float within a given tolerance", Value(ValueType::kFloat, "3.2", 4, false, 0.07), Whole(),
         {R1 + kFloatAt}, kBoth},
        {"a double within its typed precision", Value(ValueType::kDouble, "2.7183"), Whole(), {R1 + kFloatAt + 0x10},
         kBoth},
        {"a double outside its typed precision", Value(ValueType::kDouble, "2.719"), Whole(), {}, kBoth},
        {"the cap reached by exactly as many hits as exist", Bytes(tag), Whole(), With(kTagsInR1, {R4 + 0x100}),
         kBoth, 6, false},
        {"the cap one below the hits: the search ends at the sixth", Bytes(tag), Whole(), kTagsInR1, {R3}, 5, true},
        {"writable regions only", Bytes(tag), Filtered(true, false), kTagsInR1, kBoth},
        {"executable regions only", Bytes(tag), Filtered(false, true), {R4 + 0x100}, {}},
        {"one module", Bytes(tag), Range(R4, R4Size), {R4 + 0x100}, {}},
        {"the regions outside modules", Bytes(tag), OutsideModules(), kTagsInR1, kBoth},
        {"a range holding a hit whole", Bytes(tag), Range(R1 + W - 8, 16), {R1 + W - 3}, {}},
        {"a range that cuts a hit", Bytes(tag), Range(R1 + W, 0x100), {}, {}},
    };
}

// Runs the table one way; every case's hits, context and all.
std::vector<std::vector<Hit>> Routes::RunTable(SearchRoute route)
{
    // Keeps the route name in every failure message raised below.
    SCOPED_TRACE(Named(route));
    // One source serves every case, so the route stays open across the whole table.
    MemorySource& source = Open(route);
    std::vector<std::vector<Hit>> found;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A previous case's read of R1 may have made R5 vanish. Clearing the flag lets each case
        // see R5 disappear only through its own reading.
        machine_.r5Gone->store(false);
        RecordingSink sink;
        JobControl control;
        const SearchSummary summary = SearchProcess(source, {c.pattern, c.scope, c.maxHits}, sink, control);
        EXPECT_EQ(summary.error, "");
        // Finish must be called exactly once per search, whatever the outcome.
        EXPECT_EQ(sink.finishes, 1);
        EXPECT_EQ(sink.Addresses(), c.hits);
        EXPECT_EQ(sink.UnreadableBases(), c.unreadable);
        EXPECT_EQ(summary.hits, c.hits.size());
        EXPECT_EQ(summary.unreadable, c.unreadable.size());
        EXPECT_EQ(summary.capped, c.capped);
        EXPECT_FALSE(summary.cancelled);
        // A capped search ends early, so its progress need not reach the total.
        if (!c.capped) {
            EXPECT_EQ(control.done.load(), control.total.load()) << "progress reaches its end";
        }
        // Bounded by both sizes, so a missing hit fails the address check above instead of
        // indexing past sink.hits.
        for (std::size_t k = 0; k < c.lengths.size() && k < sink.hits.size(); ++k) {
            EXPECT_EQ(sink.hits[k].length, c.lengths[k]) << k;
        }
        // Whole Hit values are kept so the remote tests can compare them with the run here.
        found.push_back(sink.hits);
    }
    return found;
}

TEST_F(Routes, HereTheTableHolds)
{
    // The result is discarded; the expectations inside RunTable are the test.
    static_cast<void>(RunTable(SearchRoute::kHere));
}

// The remote ways, each against the hits found here.
TEST_F(Routes, OnThePeerTheSameHits)
{
    // Each remote run must return Hit vectors equal to this local baseline, case by case.
    const auto here = RunTable(SearchRoute::kHere);
    EXPECT_EQ(RunTable(SearchRoute::kOnPeer), here);
}

TEST_F(Routes, ThroughReadsTheSameHits)
{
    const auto here = RunTable(SearchRoute::kHere);
    EXPECT_EQ(RunTable(SearchRoute::kThroughReads), here);
}

TEST_F(Routes, AHitCarriesTheBytesAroundItWithinItsRegion)
{
    // Only the local route is used here; the routes tests carry the same contexts to the peer ways
    // by equality.
    MemorySource& source = Open(SearchRoute::kHere);
    RecordingSink sink;
    JobControl control;
    static_cast<void>(SearchProcess(source, {Bytes("F1 F2 F3 F4 F5 F6 F7 F8"), Whole()}, sink, control));
    // The first five hits are R1's tags in address order, matching kTagsInR1.
    ASSERT_GE(sink.hits.size(), 5u);
    // contextAddress is where the context bytes start; size is how many bytes the context holds.
    struct Expect {
        Address contextAddress;
        std::size_t size;
    };
    // The region's first byte has nothing before it; one on a window edge has both sides; the
    // region's last byte has nothing after it.
    const Expect expect[] = {{R1, 8 + kContextAfter},
                             {R1 + W - 3 - kContextBefore, kContextBefore + 8 + kContextAfter},
                             {R1 + 2 * W - 8 - kContextBefore, kContextBefore + 8 + kContextAfter},
                             {R1 + 2 * W - kContextBefore, kContextBefore + 8 + kContextAfter},
                             {R1 + R1Size - 8 - kContextBefore, kContextBefore + 8}};
    // With the first tag at R1, at is 0 and the context starts at R1. For the others, at equals
    // kContextBefore.
    for (std::size_t i = 0; i < std::size(expect); ++i) {
        SCOPED_TRACE(i);
        const Hit& hit = sink.hits[i];
        EXPECT_EQ(hit.regionBase, R1);
        EXPECT_EQ(hit.length, 8u);
        EXPECT_EQ(hit.contextAddress, expect[i].contextAddress);
        ASSERT_EQ(hit.context.size(), expect[i].size);
        // The hit's offset inside its context, used to find the tag bytes there.
        const std::size_t at = hit.address - hit.contextAddress;
        EXPECT_TRUE(std::equal(kTag.begin(), kTag.end(), hit.context.begin() + static_cast<std::ptrdiff_t>(at)));
    }
}

// Runs on the big process so the search has far more than one window left when cancelled.
TEST_F(Routes, CancelStopsTheSearchMidWay)
{
    for (const SearchRoute route : kRoutes) {
        SCOPED_TRACE(Named(route));
        MemorySource& source = Open(route, kBigPid);
        RecordingSink sink;
        JobControl control;
        // The first progress report cancels, so each route stops after its first step.
        sink.onProgress = [&](std::uint64_t, std::uint64_t) { control.Cancel(); };
        const SearchSummary summary = SearchProcess(source, {Bytes("F1 F2 F3 F4"), Whole()}, sink, control);
        EXPECT_TRUE(summary.cancelled);
        EXPECT_EQ(summary.error, "");
        EXPECT_EQ(sink.finishes, 1);
        EXPECT_GT(summary.bytesSearched, 0u);
        // Stopping short of bytesToSearch shows the cancel took effect before the terabyte region
        // was finished.
        EXPECT_LT(summary.bytesSearched, summary.bytesToSearch);
        // Here (and through reads) the search stops at the next window.
        if (route != SearchRoute::kOnPeer) {
            // Each of the big process's regions is one window, so stopping at the next window
            // leaves exactly W searched. On the peer only the bounds above are checked.
            EXPECT_EQ(summary.bytesSearched, W);
        }
    }
}

TEST_F(Routes, TheSinkCanStopTheSearch)
{
    for (const SearchRoute route : kRoutes) {
        SCOPED_TRACE(Named(route));
        MemorySource& source = Open(route);
        // R5 is reset because the fixture's earlier routes in this loop may have read R1.
        machine_.r5Gone->store(false);
        RecordingSink sink;
        // Returning false from onHit stops the search at the first hit.
        sink.onHit = [](const Hit&) { return false; };
        JobControl control;
        const SearchSummary summary = SearchProcess(source, {Bytes("F1 F2 F3 F4"), Whole()}, sink, control);
        EXPECT_EQ(sink.hits.size(), 1u);
        // The hit the sink refused is not counted in the summary.
        EXPECT_EQ(summary.hits, 0u) << "the stopping hit was not taken";
        EXPECT_FALSE(summary.cancelled);
        EXPECT_EQ(sink.finishes, 1);
    }
}

TEST_F(Routes, APatternThatDoesNotCompileReachesNoPeer)
{
    for (const SearchRoute route : kRoutes) {
        SCOPED_TRACE(Named(route));
        MemorySource& source = Open(route);
        // The fake's read counter is shared across routes, so each iteration compares against its
        // own snapshot.
        const int readsBefore = machine_.fake->reads.load();
        RecordingSink sink;
        JobControl control;
        const SearchSummary summary = SearchProcess(source, {Expression("(unclosed"), Whole()}, sink, control);
        EXPECT_NE(summary.error, "");
        EXPECT_EQ(sink.finishes, 1);
        // An unchanged count shows no memory was read on any route before the error came back.
        EXPECT_EQ(machine_.fake->reads.load(), readsBefore);
    }
}

}  // namespace
}  // namespace kx::test
