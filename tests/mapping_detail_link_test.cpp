// The mapping detail family on the link: its layout and what a peer may not send, the answers of
// a served machine, a peer of an earlier build (no rows, no labels), and the labels of a walk.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "detail/DetailRows.h"
#include "detail/MappingDetailFeature.h"
#include "detail/MappingDetailSource.h"
#include "detail/MappingDetailWire.h"
#include "document/KestreluxDoc.h"
#include "frame/Properties.h"
#include "tests/support/FakeProcessServices.h"
#include "tests/support/LoopbackLink.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
namespace dw = detail_wire;

MappingDetail Detail(Address start, Address end, std::string path, std::optional<MappingFigures> figures = {})
{
    MappingDetail d;
    d.start = start;
    d.end = end;
    d.read = true;
    d.write = true;
    d.path = std::move(path);
    d.figures = figures;
    return d;
}

// Each record is encoded into one fixed-size buffer and decoded back, and it must compare equal.
// The cases cover an empty path, a label with spaces, all-zero figures, a file mapping with its
// offset, device and inode set, and addresses and figures near the top of the 64-bit range.
TEST(MappingDetailWire, RecordsGoThereAndBackAsTheyWere)
{
    // The file case sets the permission, offset, device and inode fields that Detail leaves at
    // their defaults, so those fields also make the round trip.
    MappingDetail file = Detail(0x7F0000001000, 0x7F0000003000, "/usr/lib/x86_64-linux-gnu/libc.so.6");
    file.write = false;
    file.execute = true;
    file.shared = true;
    file.offset = 0x28000;
    file.devMajor = 0xFE;
    file.devMinor = 0x01;
    file.inode = 0x1234567890;
    const std::vector<MappingDetail> cases = {
        Detail(0x10000, 0x11000, ""),
        Detail(0x10000, 0x11000, "[heap]", MappingFigures{1, 2, 3, 4, 5}),
        Detail(0x7FFF00000000, 0x7FFF00021000, "[anon:a name with spaces]", MappingFigures{}),
        file,
        Detail(0xFFFFFFFFFFFFE000, 0xFFFFFFFFFFFFF000, "/x (deleted)",
               MappingFigures{~0ull, ~0ull - 1, 1ull << 40, 0, 7}),
    };
    for (const MappingDetail& d : cases) {
        std::array<std::uint8_t, dw::kRecordSize> bytes{};
        dw::EncodeRecord(d, bytes);
        const auto back = dw::DecodeRecord(bytes);
        ASSERT_TRUE(back.has_value()) << d.path;
        EXPECT_EQ(*back, d) << d.path;
    }
    // A path longer than a record holds is cut, as the region records cut names.
    const MappingDetail longPath = Detail(0x1000, 0x2000, "/" + std::string(400, 'p'));
    std::array<std::uint8_t, dw::kRecordSize> bytes{};
    dw::EncodeRecord(longPath, bytes);
    // Of the 401 characters, the decoded path keeps the first 259: the slash and 258 'p's.
    EXPECT_EQ(dw::DecodeRecord(bytes)->path, longPath.path.substr(0, 259));
}

// Each case starts from one valid record and changes only the byte it names, so each refusal comes
// from that byte alone.
TEST(MappingDetailWire, WhatAPeerMayNotSendIsRefused)
{
    std::array<std::uint8_t, dw::kRecordSize> good{};
    dw::EncodeRecord(Detail(0x1000, 0x2000, "[stack]", MappingFigures{}), good);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // Byte 40 holds the permission bits and byte 44 the figures word. Byte 9 is the byte of the
    // end that holds 0x20, so zeroing it turns the end 0x2000 into 0.
    const std::vector<Case> records = {
        {"a reserved permission bit", 40, 0x10},
        {"a figures word of 2", 44, 2},
        {"a path without its end", dw::kRecordSize - 1, 'x'},
        {"an end below the start", 9, 0x00},  // end 0x2000 -> 0x0000
    };
    for (const Case& c : records) {
        auto bad = good;
        // The path case overwrites every byte from 88 to the record's end with 'x', so no
        // terminator is left in the path field.
        if (c.at == dw::kRecordSize - 1) {
            std::fill(bad.begin() + 88, bad.end(), 'x');
        } else {
            bad[c.at] = c.value;
        }
        EXPECT_FALSE(dw::DecodeRecord(bad).has_value()) << c.what;
    }

    // A request carries a pid, an address, a scope and a flag. Its body must be exactly
    // kRequestSize bytes, byte 16 must be a known scope and byte 20 a valid flag value; 3 is out
    // of range for both.
    const auto request = dw::EncodeRequest({42, 0x1234, dw::Scope::kLabels, true});
    ASSERT_EQ(request.size(), dw::kRequestSize);
    EXPECT_EQ(dw::DecodeRequest(request), (dw::Request{42, 0x1234, dw::Scope::kLabels, true}));
    auto unknownScope = request;
    unknownScope[16] = 3;
    auto otherFlag = request;
    otherFlag[20] = 3;
    auto shortBody = request;
    shortBody.pop_back();
    auto longBody = request;
    longBody.push_back(0);
    for (const auto& bad : {unknownScope, otherFlag, shortBody, longBody})
        EXPECT_FALSE(dw::DecodeRequest(bad).has_value());

    // A chunk must be exactly its records, and no more of them than a chunk holds.
    const std::vector<MappingDetail> two = {Detail(0x1000, 0x2000, ""), Detail(0x2000, 0x3000, "[heap]")};
    auto chunk = dw::EncodeRecords(two);
    // A chunk is an 8-byte header followed by its records, so two records make 8 + 2 * kRecordSize
    // bytes.
    ASSERT_EQ(chunk.size(), 8 + 2 * dw::kRecordSize);
    EXPECT_EQ(dw::DecodeRecords(chunk), std::optional<std::vector<MappingDetail>>(two));
    auto cut = chunk;
    cut.pop_back();
    EXPECT_FALSE(dw::DecodeRecords(cut).has_value());
    auto tooMany = chunk;
    // The count at byte 4 now claims kRecordsPerChunk + 1 records while the body holds only two,
    // and it also exceeds what a chunk may hold.
    wire::PutU32(tooMany.data() + 4, static_cast<std::uint32_t>(dw::kRecordsPerChunk + 1));
    EXPECT_FALSE(dw::DecodeRecords(tooMany).has_value());
    // When given kRecordsPerChunk + 5 records, EncodeRecords writes only the first
    // kRecordsPerChunk; the caller must send the rest in later chunks.
    const std::vector<MappingDetail> many(dw::kRecordsPerChunk + 5, Detail(0x1000, 0x2000, ""));
    EXPECT_EQ(dw::EncodeRecords(many).size(), 8 + dw::kRecordsPerChunk * dw::kRecordSize)
        << "a chunk takes at most its share";
    EXPECT_FALSE(dw::DecodeDone(std::vector<std::uint8_t>(dw::kDoneSize)).has_value()) << "not a done frame";
}

// The served machine's small process, with the kernel's account of its three mappings and one
// more mapping the walk does not list (reserved space).
class MappingDetailLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeProcess* p = machine.fake->Find(kServedPid);
        ASSERT_NE(p, nullptr);
        // The third mapping (0x500000, no path, no figures) is the reserved space the walk leaves
        // out. The walk therefore yields three regions while the detail list has four entries.
        p->mappingDetails = {
            Detail(0x10000, 0x14000, "[heap]", MappingFigures{16, 12, 8, 4, 0}),
            Detail(0x400000, 0x403000, "/usr/bin/init", MappingFigures{12, 12, 0, 0, 0}),
            Detail(0x500000, 0x600000, ""),
            Detail(0x7F0000, 0x7F2000, "/usr/share/init.dat", MappingFigures{8, 4, 0, 0, 0}),
        };
        // Makes /usr/bin/init read-only and executable, so its permissions differ from those of
        // the other mappings.
        p->mappingDetails[1].execute = true;
        p->mappingDetails[1].write = false;
    }
    void TearDown() override
    {
        // The link is stopped and destroyed before the document leaves the remote source, so no
        // traffic reaches a source being switched away from.
        if (link) link->Stop();
        link.reset();
        if (document) document->UseRemoteSource(false);
    }
    // Links the source (a remote source of its own, or the document's) to the served machine.
    RemoteMemorySource& Link(bool served, bool throughDocument = false)
    {
        LoopbackOptions options;
        if (served)
            options.addFeatures = [](ServerDispatch& d) { d.AddFeature(std::make_unique<MappingDetailFeature>()); };
        if (link) link->Stop();
        link.reset();
        RemoteMemorySource* source = nullptr;
        if (throughDocument) {
            document = std::make_unique<CKestreluxDoc>(std::make_unique<FakeProcessServices>());
            source = &document->RemoteSource();
        } else {
            ownRemote = std::make_unique<RemoteMemorySource>(nullptr, RemoteTimings{10ms, 300, 300});
            source = ownRemote.get();
        }
        link = std::make_unique<LoopbackLink>(*source, *machine.source, options);
        link->Start();
        // The document is switched to the remote source only once the link is running.
        if (document) document->UseRemoteSource(true);
        return *source;
    }

    ServedMachine machine = MakeServedMachine();
    // Declared before the link, which goes first.
    std::unique_ptr<RemoteMemorySource> ownRemote;
    // Like ownRemote, the document owns a source the link points into, so it too is declared
    // before the link and outlives it.
    std::unique_ptr<CKestreluxDoc> document;
    std::unique_ptr<LoopbackLink> link;
};

// 0x13FFF is the heap's last byte and 0x14000 is one past its end, so the end address is
// exclusive. The 0x400000 case asks for no figures, so the expected record drops them before
// comparing.
TEST_F(MappingDetailLink, AServedPeerAnswersAsTheMachineDoes)
{
    RemoteMemorySource& remote = Link(true);
    ASSERT_TRUE(remote.PeerHas(peer_flag::kMappingDetail));
    const FakeProcess& p = *machine.fake->Find(kServedPid);
    struct Case {
        Address address;
        bool figures;
        DetailAnswer answer;
        std::size_t index;
    };
    const std::vector<Case> cases = {
        {0x10000, true, DetailAnswer::kFound, 0},   {0x13FFF, true, DetailAnswer::kFound, 0},
        {0x400000, false, DetailAnswer::kFound, 1}, {0x7F1000, true, DetailAnswer::kFound, 3},
        {0x14000, true, DetailAnswer::kNone, 0},  // free space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " figures " << c.figures);
        MappingDetail got;
        ASSERT_EQ(RemoteMappingDetail(remote, kServedPid, c.address, c.figures, got), c.answer);
        if (c.answer != DetailAnswer::kFound) continue;
        MappingDetail want = p.mappingDetails[c.index];
        if (!c.figures) want.figures.reset();
        EXPECT_EQ(got, want);
    }
    MappingDetail none;
    // A process the server cannot open gives kNone, not kUnavailable; kUnavailable is for a peer
    // without the family.
    EXPECT_EQ(RemoteMappingDetail(remote, kServedLockedPid, 0x10000, true, none), DetailAnswer::kNone)
        << "a process the server cannot open";

    std::vector<MappingDetail> all;
    // The full list includes the reserved mapping, so it matches all four fake mappings.
    ASSERT_EQ(RemoteMappingDetails(remote, kServedPid, true, all), DetailAnswer::kFound);
    EXPECT_EQ(all, p.mappingDetails);
    // A classic request after the family's is still answered by its own reply.
    ASSERT_EQ(remote.SelectProcess(kServedPid), 1);
    // The classic walk still reports three regions, because the reserved mapping is not among
    // them.
    EXPECT_EQ(remote.regionCount(), 3u);
}

TEST_F(MappingDetailLink, ManyMappingsComeInSeveralChunks)
{
    FakeProcess& p = *machine.fake->Find(kServedPid);
    // The counts give exactly one full chunk, one chunk plus a single record, and three full
    // chunks plus seven records. The link is rebuilt for each count so every fetch starts fresh.
    for (const std::size_t n : {dw::kRecordsPerChunk, dw::kRecordsPerChunk + 1, 3 * dw::kRecordsPerChunk + 7}) {
        SCOPED_TRACE(n);
        p.mappingDetails.clear();
        for (std::size_t i = 0; i < n; ++i)
            p.mappingDetails.push_back(
                Detail(0x100000 + i * 0x1000, 0x101000 + i * 0x1000, "[anon:n" + std::to_string(i) + "]"));
        RemoteMemorySource& remote = Link(true);
        std::vector<MappingDetail> all;
        ASSERT_EQ(RemoteMappingDetails(remote, kServedPid, false, all), DetailAnswer::kFound);
        EXPECT_EQ(all, p.mappingDetails);
    }
}

TEST_F(MappingDetailLink, TheWalkOverTheLinkCarriesTheLabels)
{
    // Links through the document, so the document's own walk and property code go through the
    // link.
    Link(true, true);
    CKestreluxDoc& doc = *document;
    ASSERT_EQ(doc.SelectOrRefreshProcess(kServedPid), 1);
    const auto& regions = doc.CurrentSource().regions;
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].label, "[heap]");
    EXPECT_EQ(regions[1].label, "") << "a file is no label";
    // The third region is /usr/share/init.dat, a file, so like /usr/bin/init it gets no label.
    EXPECT_EQ(regions[2].label, "");
    // ...and again on a refresh, for the previous walk's regions too.
    ASSERT_EQ(doc.SelectOrRefreshProcess(0), 1);
    EXPECT_EQ(doc.CurrentSource().regions[0].label, "[heap]");
    EXPECT_EQ(doc.CurrentSource().previousRegions[0].label, "[heap]");

    // The properties of the heap: the classic eight, then the kernel's rows from the peer.
    const PropertyRows rows = CollectPropertyRows(doc, 0x10000);
    // 16 rows are the classic eight, ending with MappingFileName at index 7, followed by the eight
    // kernel rows.
    ASSERT_EQ(rows.Rows().size(), 16u);
    EXPECT_EQ(rows.Rows()[7].name, "MappingFileName");
    const std::vector<PropertyRow> detail(rows.Rows().begin() + 8, rows.Rows().end());
    // The heap's figures {16, 12, 8, 4, 0} appear in order as Rss, Pss, Private_Dirty,
    // Shared_Dirty and Swap in KiB. "rw-p" reflects read and write set with neither execute nor
    // shared.
    const std::vector<PropertyRow> want = {
        {"Permissions", "rw-p"}, {"Offset", "00000000"},     {"Device:Inode", "00:00 0"}, {"Rss", "16 KiB"},
        {"Pss", "12 KiB"},       {"Private_Dirty", "8 KiB"}, {"Shared_Dirty", "4 KiB"},   {"Swap", "0 KiB"},
    };
    EXPECT_EQ(detail, want);
}

TEST_F(MappingDetailLink, APeerOfAnEarlierBuildGivesTheClassicRowsAndNoLabels)
{
    // A peer without the feature: the flag is absent, regions get no labels and only the classic
    // rows appear.
    Link(false, true);
    CKestreluxDoc& doc = *document;
    ASSERT_FALSE(doc.RemoteSource().PeerHas(peer_flag::kMappingDetail));
    ASSERT_EQ(doc.SelectOrRefreshProcess(kServedPid), 1);
    EXPECT_EQ(doc.CurrentSource().regions[0].label, "");
    EXPECT_EQ(CollectPropertyRows(doc, 0x10000).Rows().size(), 8u);
    MappingDetail d;
    // Without the flag, the fetch answers kUnavailable, and the zero lookup count shows no request
    // went over the link.
    EXPECT_EQ(FetchMappingDetail(doc, 0x10000, true, d), DetailAnswer::kUnavailable);
    EXPECT_EQ(machine.fake->detailLookups.load(), 0) << "nothing was asked of the served machine";
}

// Without figures, only three fact rows come out. The offset is printed as eight hex digits, the
// device as hex major:two-digit minor (0x103, 7 gives "103:07") and the inode in decimal.
TEST(MappingDetailRows, FiguresOnlyWhereTheKernelGaveThem)
{
    MappingDetail d = Detail(0x1000, 0x2000, "/lib/x.so");
    d.offset = 0x3000;
    d.devMajor = 0x103;
    d.devMinor = 7;
    d.inode = 99;
    const auto facts = MappingDetailRows(d);
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts[1], (DetailRow{"Offset", "00003000"}));
    EXPECT_EQ(facts[2], (DetailRow{"Device:Inode", "103:07 99"}));
    d.figures = MappingFigures{1, 2, 3, 4, 5};
    EXPECT_EQ(MappingDetailRows(d).size(), static_cast<std::size_t>(kMappingDetailRowCount));
}

TEST(RegionLabels, EachRegionTakesTheLabelOfTheMappingHoldingItsBase)
{
    // Region bases are tested against each mapping's [start, end) range. 0x8000 falls inside
    // [0x7000, 0x9000), while 0x9000 equals that end and so matches nothing.
    std::vector<RegionEntry> regions(4);
    regions[0].baseAddress = 0x1000;
    regions[1].baseAddress = 0x5000;
    regions[2].baseAddress = 0x8000;
    regions[3].baseAddress = 0x9000;
    regions[3].label = "stale";
    const std::vector<MappingDetail> labelled = {Detail(0x1000, 0x2000, "[heap]"), Detail(0x7000, 0x9000, "[anon:x]")};
    LabelRegions(regions, labelled);
    EXPECT_EQ(regions[0].label, "[heap]");
    EXPECT_EQ(regions[1].label, "");
    EXPECT_EQ(regions[2].label, "[anon:x]") << "inside a labelled mapping";
    EXPECT_EQ(regions[3].label, "") << "an old label does not stay";
}

}  // namespace
}  // namespace kx::test
