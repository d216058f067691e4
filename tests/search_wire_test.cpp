// The search family's bodies: each round trip, and each malformed body refused.

#include <gtest/gtest.h>

#include <functional>

#include "net/Wire.h"
#include "search/SearchWire.h"

namespace kx::test {
namespace {

using namespace kx::search;
using kx::wire::PutU32;
using kx::wire::PutU64;

// Every field differs from its default, and start, size and maxHits exceed 32 bits, so a field
// dropped or narrowed in encoding would fail the round trip.
SearchRequest FullRequest()
{
    SearchRequest r;
    r.pid = 4242;
    r.scope.kind = ScopeKind::kRange;
    r.scope.start = 0x7F12'3456'0000;
    r.scope.size = 0x2'0000'1000;
    r.scope.writableOnly = true;
    r.scope.executableOnly = true;
    r.maxHits = 0x1'0000'0001;
    r.pattern.kind = PatternKind::kValue;
    r.pattern.type = ValueType::kDouble;
    r.pattern.text = "-2.5e-3";
    r.pattern.bigEndian = true;
    r.pattern.ignoreCase = true;
    r.pattern.alignment = 8;
    r.pattern.tolerance = 0.125;
    return r;
}

TEST(SearchWire, ARequestRoundTrips)
{
    SearchRequest text;
    text.pid = 1;
    text.pattern.kind = PatternKind::kText;
    text.pattern.encoding = TextEncoding::kUtf16le;
    // The explicit length keeps the embedded NUL and the 'x' after it, showing the text is carried
    // by length, not as a C string.
    text.pattern.text = std::string("検索\0x", 8);
    for (const SearchRequest& r : {FullRequest(), text}) {
        const auto body = EncodeSearchRequest(r);
        // The body is the fixed header followed by exactly the text bytes, with no padding or
        // terminator.
        EXPECT_EQ(body.size(), kSearchRequestHeaderSize + r.pattern.text.size());
        const auto back = DecodeSearchRequest(body);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, r);
    }
}

TEST(SearchWire, AMalformedRequestIsRefused)
{
    // Each case spoils its own copy of this body, so only one thing is wrong per decode.
    const auto good = EncodeSearchRequest(FullRequest());
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"shorter than its header", [](auto& b) { b.resize(kSearchRequestHeaderSize - 1); }},
        {"a byte more than its text", [](auto& b) { b.push_back(0); }},
        {"a byte less than its text", [](auto& b) { b.pop_back(); }},
        {"another version", [](auto& b) { PutU32(b.data() + 4, 2); }},
        {"another type", [](auto& b) { PutU32(b.data(), MsgSearch + 1); }},
        {"an unknown scope", [](auto& b) { PutU32(b.data() + 12, 3); }},
        {"an unknown scope flag", [](auto& b) { PutU32(b.data() + 16, 4); }},
        {"no hits allowed", [](auto& b) { PutU64(b.data() + 36, 0); }},
        {"an unknown pattern kind", [](auto& b) { PutU32(b.data() + 44, 4); }},
        {"an unknown value type", [](auto& b) { PutU32(b.data() + 48, 10); }},
        {"an unknown pattern flag", [](auto& b) { PutU32(b.data() + 52, 8); }},
        {"a text longer than allowed",
         [](auto& b) {
             // The length word and the body size are changed together, so only the kMaxPatternText
             // limit can refuse this body.
             PutU32(b.data() + 68, static_cast<std::uint32_t>(kMaxPatternText + 1));
             b.resize(kSearchRequestHeaderSize + kMaxPatternText + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = good;
        c.spoil(body);
        EXPECT_FALSE(DecodeSearchRequest(body).has_value());
    }
    // A text pattern's encoding is checked against the encodings, not the types.
    SearchRequest text;
    text.pattern.kind = PatternKind::kText;
    // A default request with kind set to kText; the word at offset 48 is then read as the
    // encoding.
    auto body = EncodeSearchRequest(text);
    PutU32(body.data() + 48, 3);
    EXPECT_FALSE(DecodeSearchRequest(body).has_value());
}

std::vector<ResultRecord> SomeRecords()
{
    // The context is the most allowed, kContextMost bytes, while the hit's length 0x100000 is far
    // longer than it, so length and context size travel independently.
    Hit wideContext;
    wideContext.address = 0x7F00'0000'0010;
    wideContext.length = 0x100000;
    wideContext.regionBase = 0x7F00'0000'0000;
    wideContext.contextAddress = 0x7F00'0000'0000;
    wideContext.context.assign(kContextMost, 0xAB);
    // A hit with an empty context and the other fields left at their defaults.
    Hit bare;
    bare.address = 5;
    bare.length = 1;
    // A hit, an unreadable region and a hit, to check that interleaved record kinds keep their
    // order.
    return {wideContext, UnreadableRegion{0x1000, 0x2000, 0x2000}, bare};
}

TEST(SearchWire, AResultsChunkRoundTripsInOrder)
{
    ResultChunkWriter writer;
    // std::visit sends each variant alternative to the matching Add overload.
    for (const ResultRecord& r : SomeRecords()) std::visit([&](const auto& record) { writer.Add(record); }, r);
    EXPECT_EQ(writer.Records(), 3u);
    // The total exceeds 32 bits, so the progress words must be 64-bit to round trip.
    const auto body = writer.Take(12345, 0x1'0000'0000);
    // Header, then the first hit's fixed part plus its kContextMost context bytes, the unreadable
    // record's fixed size, and the bare hit's fixed part with no context.
    EXPECT_EQ(body.size(), kResultsHeaderSize + kHitRecordHeaderSize + kContextMost + kUnreadableRecordSize +
                               kHitRecordHeaderSize);
    EXPECT_EQ(writer.Records(), 0u) << "the writer starts afresh";
    const auto chunk = DecodeResultChunk(body);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->done, 12345u);
    EXPECT_EQ(chunk->total, 0x1'0000'0000u);
    EXPECT_EQ(chunk->records, SomeRecords());
    // A chunk with no records reports progress alone.
    const auto empty = DecodeResultChunk(writer.Take(1, 2));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->records.empty());
}

TEST(SearchWire, AMalformedResultsChunkIsRefused)
{
    ResultChunkWriter writer;
    for (const ResultRecord& r : SomeRecords()) std::visit([&](const auto& record) { writer.Add(record); }, r);
    // done and total are 0; the cases below spoil only the records and their count.
    const auto good = writer.Take(0, 0);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"more records than the body can hold", [](auto& b) { PutU32(b.data() + 20, 0xFFFFFFFF); }},
        {"one record more than it holds", [](auto& b) { PutU32(b.data() + 20, 4); }},
        {"one record less than it holds", [](auto& b) { PutU32(b.data() + 20, 2); }},
        {"context longer than allowed", [](auto& b) { PutU32(b.data() + kResultsHeaderSize + 32, kContextMost + 1); }},
        {"an unknown record", [](auto& b) { PutU32(b.data() + kResultsHeaderSize, 3); }},
        {"a cut last record", [](auto& b) { b.pop_back(); }},
        {"shorter than its header", [](auto& b) { b.resize(kResultsHeaderSize - 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = good;
        c.spoil(body);
        EXPECT_FALSE(DecodeResultChunk(body).has_value());
    }
}

TEST(SearchWire, TheDoneFrameRoundTripsAndRefusesWhatItDoesNotKnow)
{
    SearchDone done;
    // A status, every flag set, counters above 32 bits and a message, so each part of the frame is
    // exercised.
    done.status = DoneStatus::kBadPattern;
    done.summary.hits = 0x1'0000'0002;
    done.summary.bytesSearched = 77;
    done.summary.bytesToSearch = 0x10'0000'0000;
    done.summary.unreadable = 3;
    done.summary.capped = true;
    done.summary.cancelled = true;
    done.summary.error = "missing closing parenthesis (at 4)";
    const auto body = EncodeSearchDone(done);
    // The message follows the fixed header, taking exactly its byte count.
    EXPECT_EQ(body.size(), kDoneHeaderSize + done.summary.error.size());
    const auto back = DecodeSearchDone(body);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->status, done.status);
    EXPECT_EQ(back->summary, done.summary);

    // A long message is cut to what the layout allows.
    done.summary.error.assign(kMaxDoneMessage + 10, 'x');
    const auto cut = DecodeSearchDone(EncodeSearchDone(done));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->summary.error.size(), kMaxDoneMessage);

    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"an unknown status", [](auto& b) { PutU32(b.data() + 4, 5); }},
        {"an unknown flag", [](auto& b) { PutU32(b.data() + 8, 4); }},
        {"the reserved word set", [](auto& b) { PutU32(b.data() + 40, 1); }},
        {"a message longer than its body", [](auto& b) { PutU32(b.data() + 44, 1000); }},
        {"a message longer than allowed",
         [](auto& b) {
             // The length and the body are raised together, so only the kMaxDoneMessage limit
             // refuses it.
             PutU32(b.data() + 44, kMaxDoneMessage + 1);
             b.resize(kDoneHeaderSize + kMaxDoneMessage + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto spoilt = body;
        c.spoil(spoilt);
        EXPECT_FALSE(DecodeSearchDone(spoilt).has_value());
    }
}

}  // namespace
}  // namespace kx::test
