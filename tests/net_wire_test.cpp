/*
 * Checks the fixed-layout encoders and decoders in wire: classic records with 32-bit little-endian
 * fields, wide records with 64-bit fields, the process-list, request, reply and chunk messages
 * built from them, and the hello exchange. Most tests encode sample values, read fields back at
 * their byte offsets with GetU32 or GetU64, then decode and compare with the input. The last part
 * pairs damaged bodies with the decoder that must reject each one, and also checks that a hello
 * too short to read is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/Wire.h"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the 32-bit word at a byte offset of an encoded body.
std::uint32_t U32At(const Bytes& b, std::size_t at)
{
    return wire::GetU32(b.data() + at);
}

RegionEntry SampleRegion(Address base, Address size)
{
    RegionEntry r;
    r.baseAddress = base;
    // allocationBase lies 0x1000 below base, so 0x7FFE0000 gives 0x7FFDF000.
    r.allocationBase = base - 0x1000;
    r.type = region::kTypeImage;
    r.state = region::kStateCommit;
    r.protect = region::kExecuteRead;
    r.allocationProtect = region::kExecuteWriteCopy;
    r.size = size;
    r.mappedFileName.Set("/usr/lib/libc.so.6");
    return r;
}

ModuleEntry SampleModule(Address start)
{
    ModuleEntry m;
    m.moduleHandle = start;
    m.start = start;
    m.size = 0x23000;
    m.entryPoint = start + 0x1040;
    m.path.Set("/opt/app/bin/tool");
    return m;
}

TEST(WireRecords, ClassicRegionLaysOutEveryFieldAtItsOffset)
{
    // Classic region layout: seven 32-bit fields at offsets 0 to 24, then the terminated file name
    // from offset 28.
    const RegionEntry r = SampleRegion(0x7FFE0000, 0x21000);
    std::array<std::uint8_t, wire::kRegionEntrySize> out{};
    wire::EncodeRegionEntry(r, out);
    const Bytes b(out.begin(), out.end());
    EXPECT_EQ(U32At(b, 0), 0x7FFE0000u);
    EXPECT_EQ(U32At(b, 4), 0x7FFDF000u);
    EXPECT_EQ(U32At(b, 8), region::kTypeImage);
    EXPECT_EQ(U32At(b, 12), region::kStateCommit);
    EXPECT_EQ(U32At(b, 16), region::kExecuteRead);
    EXPECT_EQ(U32At(b, 20), region::kExecuteWriteCopy);
    EXPECT_EQ(U32At(b, 24), 0x21000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 28)), "/usr/lib/libc.so.6");
    EXPECT_EQ(b[0], 0x00);  // little-endian
    // 0x7FFE0000 is stored as 00 00 FE 7F, so byte 2 is 0xFE.
    EXPECT_EQ(b[2], 0xFE);
}

TEST(WireRecords, ClassicModuleLaysOutEveryFieldAtItsOffset)
{
    // Classic module layout: handle, start, size and entry point as 32-bit words, then the path at
    // offset 16; start 0x400000 puts the entry point at 0x401040.
    const ModuleEntry m = SampleModule(0x400000);
    std::array<std::uint8_t, wire::kModuleEntrySize> out{};
    wire::EncodeModuleEntry(m, out);
    const Bytes b(out.begin(), out.end());
    EXPECT_EQ(U32At(b, 0), 0x400000u);
    EXPECT_EQ(U32At(b, 4), 0x400000u);
    EXPECT_EQ(U32At(b, 8), 0x23000u);
    EXPECT_EQ(U32At(b, 12), 0x401040u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 16)), "/opt/app/bin/tool");
}

TEST(WireRecords, WideRecordsKeepSixtyFourBitValues)
{
    // Values above 32 bits that the classic form cannot carry: base at offset 0 and size at 32 as
    // 64-bit words, the name at 40, and a decode that gives back an equal entry.
    const RegionEntry r = SampleRegion(0x7F12'3456'7000, 0x1'0000'2000);
    std::array<std::uint8_t, wire::kWideRegionEntrySize> out{};
    wire::EncodeWideRegionEntry(r, out);
    EXPECT_EQ(wire::GetU64(out.data() + 0), 0x7F12'3456'7000u);
    EXPECT_EQ(wire::GetU64(out.data() + 32), 0x1'0000'2000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 40)), "/usr/lib/libc.so.6");
    RegionEntry back;
    ASSERT_TRUE(wire::DecodeWideRegionEntry(out, back));
    EXPECT_EQ(back, r);

    const ModuleEntry m = SampleModule(0x5555'5555'4000);
    std::array<std::uint8_t, wire::kWideModuleEntrySize> mout{};
    wire::EncodeWideModuleEntry(m, mout);
    // The entry point 0x555555554000 + 0x1040 = 0x555555555040 sits at offset 24, the path at 32.
    EXPECT_EQ(wire::GetU64(mout.data() + 24), 0x5555'5555'5040u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mout.data() + 32)), "/opt/app/bin/tool");
    ModuleEntry mback;
    ASSERT_TRUE(wire::DecodeWideModuleEntry(mout, mback));
    EXPECT_EQ(mback, m);
}

TEST(WireRecords, ClassicRoundTripsAndProcessEntry)
{
    // Size 0xFFFF0000 still fits in 32 bits and survives a classic round trip.
    const RegionEntry r = SampleRegion(0x10000, 0xFFFF0000);
    std::array<std::uint8_t, wire::kRegionEntrySize> out{};
    wire::EncodeRegionEntry(r, out);
    RegionEntry back;
    ASSERT_TRUE(wire::DecodeRegionEntry(out, back));
    EXPECT_EQ(back, r);

    ProcessEntry p;
    p.processId = 4242;
    p.name.Set(std::string(300, 'n'));  // cut at 259 with its terminator
    std::array<std::uint8_t, wire::kProcessEntrySize> pout{};
    wire::EncodeProcessEntry(p, pout);
    // Process record: a 4-byte id, then the name from offset 4, so 300 characters are kept as 259
    // plus a zero at offset 263.
    EXPECT_EQ(pout[4 + 259], 0);
    ProcessEntry pback;
    ASSERT_TRUE(wire::DecodeProcessEntry(pout, pback));
    EXPECT_EQ(pback, p);
    EXPECT_EQ(pback.name.View().size(), 259u);
}

TEST(WireRecords, FitsClassicAtTheThirtyTwoBitBoundary)
{
    // The boundary is 32 bits: base 0xFFFFF000 with size 0xFFFFFFFF fits, a base or size of 2^32
    // does not, and a module fails on its entry point alone.
    EXPECT_TRUE(wire::FitsClassic(SampleRegion(0xFFFFF000, 0xFFFFFFFF)));
    EXPECT_FALSE(wire::FitsClassic(SampleRegion(0x1'0000'0000, 0x1000)));
    EXPECT_FALSE(wire::FitsClassic(SampleRegion(0x10000, 0x1'0000'0000)));
    ModuleEntry m = SampleModule(0x400000);
    EXPECT_TRUE(wire::FitsClassic(m));
    m.entryPoint = 0x1'0000'0000;
    EXPECT_FALSE(wire::FitsClassic(m));
}

TEST(WireMessages, ClassicProcessListAlwaysCarriesAThousandSlots)
{
    std::vector<ProcessEntry> entries(3);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].processId = static_cast<ProcessId>(100 + i);
        entries[i].name.Set("p" + std::to_string(i));
    }
    // A classic list always carries 1000 slots of 264 bytes behind a 12-byte header of type, os
    // code and count: 12 + 1000 × 264 = 264012 bytes whatever the count. Entry 2's id lies at 12 +
    // 2 × 264 = 540.
    const Bytes body = wire::EncodeProcessList(false, 5, entries);
    ASSERT_EQ(body.size(), 264012u);
    EXPECT_EQ(U32At(body, 0), MsgProcessList);
    EXPECT_EQ(U32At(body, 4), 5u);
    EXPECT_EQ(U32At(body, 8), 3u);
    EXPECT_EQ(U32At(body, 12 + 2 * 264), 102u);
    EXPECT_EQ(body.back(), 0);
    const auto list = wire::DecodeProcessList(body);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->osCode, 5);
    EXPECT_EQ(list->entries, entries);
}

TEST(WireMessages, WideProcessListHasNoCap)
{
    std::vector<ProcessEntry> entries(1500);
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].processId = static_cast<ProcessId>(i + 1);
    // A wide list carries only the real entries: 12 + 1500 × 264 = 396012 bytes.
    const Bytes body = wire::EncodeProcessList(true, 8, entries);
    EXPECT_EQ(body.size(), 12 + 1500 * 264u);
    EXPECT_EQ(U32At(body, 0), MsgProcessListWide);
    const auto list = wire::DecodeProcessList(body);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->entries.size(), 1500u);
    EXPECT_EQ(list->entries.back().processId, 1500u);

    // The classic form stops at the thousandth entry.
    const auto classic = wire::DecodeProcessList(wire::EncodeProcessList(false, 8, entries));
    ASSERT_TRUE(classic);
    EXPECT_EQ(classic->entries.size(), 1000u);
}

TEST(WireMessages, RequestsAndRepliesRoundTrip)
{
    // A classic address request is 12 bytes (type, pid and a 32-bit address); the wide one is 16,
    // with a 64-bit address.
    const auto read = wire::EncodeAddressRequest(MsgReadRegion, 77, 0xDEADB000);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 12u);
    const auto decoded = wire::DecodeAddressRequest(*read);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pid, 77u);
    EXPECT_EQ(decoded->address, 0xDEADB000u);

    const auto wideRead = wire::EncodeAddressRequest(MsgReadRegionWide, 77, 0x7FFF'1234'5000);
    ASSERT_TRUE(wideRead);
    EXPECT_EQ(wideRead->size(), 16u);
    EXPECT_EQ(wire::DecodeAddressRequest(*wideRead)->address, 0x7FFF'1234'5000u);
    // A classic request cannot carry a 64-bit address.
    EXPECT_FALSE(wire::EncodeAddressRequest(MsgGetMappedFileName, 77, 0x1'0000'0000));

    for (const bool wide : {false, true}) {
        // The write header is type, pid, address and pair count: 16 bytes classic, 20 wide. The
        // six appended bytes are three flag and value pairs: (1, 0x90), (0, 0x11), (1, 0xC3).
        auto header = wire::EncodeWriteHeader(wide, 9, 0x401000, 3);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->size(), wide ? 20u : 16u);
        header->insert(header->end(), {1, 0x90, 0, 0x11, 1, 0xC3});
        const auto write = wire::DecodeWriteRequest(*header);
        ASSERT_TRUE(write);
        EXPECT_EQ(write->pid, 9u);
        EXPECT_EQ(write->address, 0x401000u);
        ASSERT_EQ(write->pairs.size(), 3u);
        EXPECT_EQ(write->pairs[1].flag, 0);
        EXPECT_EQ(write->pairs[2].value, 0xC3);
    }

    // Text, result and pid messages each round-trip through their encoder and decoder.
    const auto text = wire::DecodeTextReply(wire::EncodeTextReply(MsgProcessName, "init"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->View(), "init");
    EXPECT_EQ(wire::DecodeResult(wire::EncodeResult(MsgWriteDone, 1)), 1u);
    EXPECT_EQ(wire::DecodePidRequest(wire::EncodePidRequest(MsgLoadMemoryMap, 31)), 31u);
}

TEST(WireMessages, ClassicChunksLeaveOutWhatDoesNotFit)
{
    // The middle region's base is above 32 bits.
    const std::vector<RegionEntry> regions = {SampleRegion(0x10000, 0x1000), SampleRegion(0x1'0000'0000, 0x1000),
                                              SampleRegion(0x20000, 0x2000)};
    std::uint32_t count = 0;
    // Classic encoding skips the record that does not fit, giving a count of 2 and 2 × 288 bytes;
    // the chunk header is built from that count, not from the input size.
    Bytes payload = wire::EncodeRegionRecords(false, regions, count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(payload.size(), 2 * 288u);
    const auto header = wire::EncodeChunkHeader(MsgRegionChunk, count);
    Bytes body(header.begin(), header.end());
    body.insert(body.end(), payload.begin(), payload.end());
    const auto back = wire::DecodeRegionChunk(body);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    // The second decoded record is the third input, so the skipped record leaves no gap.
    EXPECT_EQ((*back)[1], regions[2]);

    // Wide encoding keeps all three.
    payload = wire::EncodeRegionRecords(true, regions, count);
    EXPECT_EQ(count, 3u);
    const auto wideHeader = wire::EncodeChunkHeader(MsgRegionChunkWide, count);
    Bytes wideBody(wideHeader.begin(), wideHeader.end());
    wideBody.insert(wideBody.end(), payload.begin(), payload.end());
    const auto wideBack = wire::DecodeRegionChunk(wideBody);
    ASSERT_TRUE(wideBack);
    EXPECT_EQ(*wideBack, regions);
}

TEST(WireMessages, HelloAndAck)
{
    const auto classic = wire::EncodeHello(false);
    // A classic hello needs no acknowledgement.
    EXPECT_EQ(wire::AnswerHello(classic), wire::HelloAnswer::None);
    const auto wide = wire::EncodeHello(true);
    // The wide hello sets the word at offset 8 to 1.
    EXPECT_EQ(wire::GetU32(wide.data() + 8), 1u);
    EXPECT_EQ(wire::AnswerHello(wide), wire::HelloAnswer::Ack);
    auto foreign = wire::EncodeHello(true);
    // Setting the word at offset 4 to 2 makes the receiver close.
    wire::PutU32(foreign.data() + 4, 2);
    EXPECT_EQ(wire::AnswerHello(foreign), wire::HelloAnswer::Close);
    // Reserved words are ignored.
    auto noisy = wire::EncodeHello(false);
    wire::PutU32(noisy.data() + 12, 0xFFFFFFFF);
    // 0xFFFFFFFE at offset 8 leaves the lowest bit clear, and the answer stays None.
    wire::PutU32(noisy.data() + 8, 0xFFFFFFFE);
    EXPECT_EQ(wire::AnswerHello(noisy), wire::HelloAnswer::None);

    // The ack carries version 1, the wide flag and the address width given here.
    const auto ack = wire::BuildHelloAck(48);
    EXPECT_EQ(wire::GetU32(ack.data()), MsgHelloAck);
    const auto decoded = wire::DecodeHelloAck(ack);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->version, 1u);
    EXPECT_EQ(decoded->flags & kHelloWideFlag, 1u);
    EXPECT_EQ(decoded->addressBits, 48u);
}

// Bodies a receiver must drop without reading past them.
struct MalformedCase {
    std::string name;
    Bytes body;
    std::function<bool(const Bytes&)> decodes;
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a)
{
    return Bytes(a.begin(), a.end());
}

Bytes Prefix(const Bytes& b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// Builds a chunk header with any count, followed by payload zero bytes, so count and payload can
// disagree.
Bytes Chunk(std::uint32_t type, std::uint32_t count, std::size_t payload)
{
    const auto header = wire::EncodeChunkHeader(type, count);
    Bytes body(header.begin(), header.end());
    body.resize(body.size() + payload, 0);
    return body;
}

// Overwrites the kTextSize text field at textAt with 'x', removing every terminator in it.
Bytes WithoutTerminator(Bytes body, std::size_t textAt)
{
    std::memset(body.data() + textAt, 'x', wire::kTextSize);
    return body;
}

std::vector<MalformedCase> MalformedCases()
{
    const Bytes processList = wire::EncodeProcessList(false, 5, std::vector<ProcessEntry>(2));
    Bytes tooMany = processList;
    // Count 1001, one above the 1000 classic slots.
    wire::PutU32(tooMany.data() + 8, 1001);
    const Bytes write = [] {
        Bytes b = *wire::EncodeWriteHeader(false, 1, 0x1000, 4);
        b.resize(b.size() + 7);  // one byte short of 4 pairs
        return b;
    }();
    // Pair count 0xFFFFFFFF with only 8 pair bytes behind it; the decoder must reject it rather
    // than trust the count.
    Bytes hugeWrite = *wire::EncodeWriteHeader(true, 1, 0x1000, 0xFFFFFFFF);
    hugeWrite.resize(hugeWrite.size() + 8);
    auto regionChunk = [](const Bytes& b) { return wire::DecodeRegionChunk(b).has_value(); };
    auto moduleChunk = [](const Bytes& b) { return wire::DecodeModuleChunk(b).has_value(); };
    auto text = [](const Bytes& b) { return wire::DecodeTextReply(b).has_value(); };
    auto list = [](const Bytes& b) { return wire::DecodeProcessList(b).has_value(); };
    auto writeRequest = [](const Bytes& b) { return wire::DecodeWriteRequest(b).has_value(); };
    auto address = [](const Bytes& b) { return wire::DecodeAddressRequest(b).has_value(); };
    auto data = [](const Bytes& b) { return wire::DecodeRegionData(b).has_value(); };
    // Classic region records are 288 bytes and module records 276, each set behind an 8-byte chunk
    // header, so counts of 2 over 288 bytes, 1 over 576, 1 over 287 and 3 over 552 all disagree.
    // 263 bytes is one short of a type word plus text. Offsets 8 + 28 and 12 + 264 + 4 point at a
    // record's text field, and the wide list cut to 12 + 2 × 264 holds two of its three announced
    // entries.
    return {
        {"EmptyBodyHasNoType", {}, address},
        {"TypeOnlyReadRequest", wire::EncodeTypeOnly(MsgReadRegion), address},
        {"ClassicReadRequestOneByteShort", Prefix(*wire::EncodeAddressRequest(MsgReadRegion, 1, 2), 11), address},
        {"WideReadRequestWithClassicLength", Prefix(*wire::EncodeAddressRequest(MsgReadRegionWide, 1, 2), 12), address},
        {"PidRequestShort", Prefix(wire::EncodePidRequest(MsgLoadMemoryMap, 1), 7),
         [](const Bytes& b) { return wire::DecodePidRequest(b).has_value(); }},
        {"ResultShort", Prefix(wire::EncodeResult(MsgReadDone, 1), 7),
         [](const Bytes& b) { return wire::DecodeResult(b).has_value(); }},
        {"RegionChunkCountAboveRecords", Chunk(MsgRegionChunk, 2, 288), regionChunk},
        {"RegionChunkCountBelowRecords", Chunk(MsgRegionChunk, 1, 2 * 288), regionChunk},
        {"RegionChunkPartialRecord", Chunk(MsgRegionChunk, 1, 287), regionChunk},
        {"RegionChunkHugeCount", Chunk(MsgRegionChunk, 0xFFFFFFFF, 288), regionChunk},
        {"WideRegionChunkWithClassicRecords", Chunk(MsgRegionChunkWide, 1, 288), regionChunk},
        {"RegionChunkNameWithoutTerminator", WithoutTerminator(Chunk(MsgRegionChunk, 1, 288), 8 + 28), regionChunk},
        {"ModuleChunkCountDisagrees", Chunk(MsgModuleChunk, 3, 2 * 276), moduleChunk},
        {"ModuleChunkHeaderOnlyShort", Prefix(Chunk(MsgModuleChunk, 0, 0), 6), moduleChunk},
        {"RegionDataShorterThanCount", Chunk(MsgRegionData, 100, 99), data},
        {"RegionDataLongerThanCount", Chunk(MsgRegionData, 100, 101), data},
        {"TextReplyShort", Prefix(wire::EncodeTextReply(MsgProcessName, "a"), 263), text},
        {"TextReplyWithoutTerminator", WithoutTerminator(wire::EncodeTextReply(MsgMappedFileName, ""), 4), text},
        {"ProcessListShort", Prefix(processList, processList.size() - 1), list},
        {"ProcessListCountAboveThousand", tooMany, list},
        {"ProcessListNameWithoutTerminator", WithoutTerminator(processList, 12 + 264 + 4), list},
        {"WideProcessListCountDisagrees",
         Prefix(wire::EncodeProcessList(true, 8, std::vector<ProcessEntry>(3)), 12 + 2 * 264), list},
        {"WriteShorterThanItsPairs", write, writeRequest},
        {"WriteWithHugeCount", hugeWrite, writeRequest},
        {"WriteHeaderShort", Prefix(*wire::EncodeWriteHeader(true, 1, 2, 0), 19), writeRequest},
        {"HelloAckShort", Prefix(ToBytes(wire::BuildHelloAck(48)), 15),
         [](const Bytes& b) { return wire::DecodeHelloAck(b).has_value(); }},
    };
}

class WireMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(WireMalformed, IsRejected)
{
    // An exact-size heap copy lets the sanitizers catch any read past the body.
    const Bytes body = GetParam().body;
    EXPECT_FALSE(GetParam().decodes(body));
}

INSTANTIATE_TEST_SUITE_P(Bodies, WireMalformed, ::testing::ValuesIn(MalformedCases()),
                         [](const auto& row) { return row.param.name; });

TEST(WireMalformed, HelloTooShortForAVersionCloses)
{
    // Six bytes end the hello inside its second word, and a hello that short is closed rather than
    // ignored.
    const Bytes shortHello = Prefix(ToBytes(wire::EncodeHello(false)), 6);
    EXPECT_EQ(wire::AnswerHello(shortHello), wire::HelloAnswer::Close);
}

}  // namespace
}  // namespace kx
