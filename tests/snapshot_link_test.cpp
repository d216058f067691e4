// Scans and block hashes over the link: the peer scans and hashes where its process runs and
// gives the same results as this machine does through a reader; a peer without the families is
// read through instead; sessions belong to their connection and stay bounded in number.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "net/RemoteMemorySource.h"
#include "net/Wire.h"
#include "snapshot/BlockHashes.h"
#include "snapshot/ScanLink.h"
#include "snapshot/ScanSession.h"
#include "snapshot/SnapshotDiff.h"
#include "snapshot/SnapshotFile.h"
#include "tests/support/LoopbackLink.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/SnapshotTestSupport.h"

namespace kx::test {
namespace {

using namespace snapshot;
using namespace std::chrono_literals;

// Fixture with one simulated process machine, a loopback link whose server reads that machine, and
// two temporary folders. `Link` must run before `remote_` or `link_` is used.
class ScanLinkTest : public ::testing::Test {
protected:
    // With `served` true, the server registers the block-hash and value-scan features; with false
    // the peer lacks them and scans fall back to reading through the link. An ASSERT failure here
    // ends only this helper, not the test that called it.
    void Link(bool served)
    {
        LoopbackOptions options;
        const std::string cache = cache_.Path();
        if (served) {
            // The lambda captures the folder path by value, so it holds its own copy no matter
            // when the server calls it.
            options.addFeatures = [cache](ServerDispatch& d) {
                d.AddFeature(std::make_unique<BlockHashFeature>());
                d.AddFeature(std::make_unique<ValueScanFeature>(cache));
            };
        }
        remote_ = std::make_unique<RemoteMemorySource>(nullptr, RemoteTimings{10ms, 500, 500});
        // `link_` is declared after `remote_`, so it is destroyed first.
        link_ = std::make_unique<LoopbackLink>(*remote_, machine_.Source(), options);
        link_->Start();
        ASSERT_EQ(remote_->SelectProcess(kScanPid), 1);
    }
    // Only tests that called `Link` have a link to stop.
    void TearDown() override
    {
        if (link_) link_->Stop();
    }
    // The folder in `limits` is where a session on this side would keep its candidate files; the
    // peer test expects it to stay empty.
    ScanSettings Settings() const
    {
        ScanSettings s;
        s.limits.folder = local_.Path();
        s.pid = kScanPid;
        return s;
    }

    TempFolder cache_;  // the server's
    TempFolder local_;  // this side's
    ScanMachine machine_;
    std::unique_ptr<RemoteMemorySource> remote_;
    std::unique_ptr<LoopbackLink> link_;
};

// One scan step. `first` chooses `First` with `firstKind` or `Next` with `nextKind`. `value`
// becomes the comparison bits, and `change` edits the machine before the step runs.
struct Step {
    bool first;
    FirstKind firstKind;
    NextKind nextKind;
    std::int64_t value;
    std::function<void(ScanMachine&)> change;  // before the step
};

// Runs the steps on a session and records what each gives.
std::vector<std::string> Record(ScanSession& session, ScanMachine& machine, const ScanSettings& settings,
                                const std::vector<Step>& steps)
{
    // Each step adds two lines, the report and then the row listing, so `seen[2k]` is step k's
    // report: `seen[4]` belongs to the third step.
    std::vector<std::string> seen;
    for (const Step& step : steps) {
        if (step.change) step.change(machine);
        Comparison c;
        // Steps that don't compare against a value carry 0 here.
        c.value.bits = static_cast<std::uint64_t>(step.value);
        JobControl job;
        // `First` scans the machine's current regions, while `Next` narrows the candidates the
        // session already holds.
        const ScanReport report = step.first ? session.First(settings, step.firstKind, c, machine.Regions(), job)
                                             : session.Next(step.nextKind, c, job);
        // The report line reads, for example, "ok 5 lost 0", followed by " gap start-end" for each
        // unreadable range.
        std::string line = report.ok ? "ok" : report.cancelled ? "cancelled" : "failed: " + report.error;
        line += " " + std::to_string(report.candidates) + " lost " + std::to_string(report.lost);
        for (const ByteRange& r : report.unreadable) line += " gap " + std::to_string(r.start) + "-" + std::to_string(r.end);
        seen.push_back(line);
        // Lists up to the first 20 rows as address=stored/now, with "?" when the current value
        // could not be read, or " none" when rows are unavailable.
        const auto rows = session.Rows(0, 20);
        std::string listed = "rows of " + std::to_string(session.Count()) + ":";
        if (!rows) listed += " none";
        for (const CandidateRow& row : rows.value_or(std::vector<CandidateRow>{})) {
            listed += " " + std::to_string(row.address) + "=" + std::to_string(row.stored.bits) + "/" +
                      (row.now ? std::to_string(row.now->bits) : std::string("?"));
        }
        seen.push_back(listed);
    }
    return seen;
}

const std::vector<Step>& Steps()
{
    // Six steps: an exact scan for `kScanValue`; unchanged after writing 5 into a candidate area;
    // equal after failing reads of one byte; a fresh unknown-value scan; changed after writing 9;
    // increased-by after writing the same 9 again. The vector is static, so both comparison tests
    // run identical steps against their own machine.
    static const std::vector<Step> steps = {
        {true, FirstKind::kExact, {}, kScanValue, {}},
        {false, {}, NextKind::kUnchanged, 0, [](ScanMachine& m) { m.Put<std::int32_t>(kScanA + 0x10, 5); }},
        {false, {}, NextKind::kEqual, kScanValue, [](ScanMachine& m) { m.FailReads(kScanA + 0x2000, kScanA + 0x2001); }},
        {true, FirstKind::kUnknown, {}, 0, {}},
        {false, {}, NextKind::kChanged, 0, [](ScanMachine& m) { m.Put<std::int32_t>(kScanC + 0x20, 9); }},
        {false, {}, NextKind::kIncreasedBy, 0, [](ScanMachine& m) { m.Put<std::int32_t>(kScanC + 0x20, 9); }},
    };
    return steps;
}

TEST_F(ScanLinkTest, ThePeerScansWithTheSameResultsAsAReaderHere)
{
    std::vector<std::string> here;
    {
        // A separate machine built the same way, so the local run's writes and failures don't
        // touch `machine_`, which the peer reads.
        ScanMachine local;
        // The factory opens a fresh range reader on the local machine whenever the session needs
        // one.
        ReaderScanSession session([&local] { return local.Source().OpenRangeReader(); });
        here = Record(session, local, Settings(), Steps());
    }
    Link(true);
    ASSERT_TRUE(remote_->PeerHas(peer_flag::kValueScans));
    // With the value-scan family on the peer, the session it opens scans on the peer, as `OnPeer`
    // confirms.
    auto session = OpenScanSession(*remote_, remote_.get());
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->OnPeer());
    const auto there = Record(*session, machine_, Settings(), Steps());
    EXPECT_EQ(there, here);
    // The first exact scan finds 5 candidates; the trailing space keeps a count such as 50 from
    // matching.
    EXPECT_NE(here[0].find("ok 5 "), std::string::npos) << here[0];
    EXPECT_NE(here[4].find("gap"), std::string::npos) << "the unreadable candidate is named: " << here[4];
    EXPECT_TRUE(local_.Names().empty()) << "the peer kept the candidates, not this side";
    // Destroying the session must make the peer drop its candidate files from the server's cache
    // folder.
    session.reset();
    EXPECT_TRUE(cache_.Names().empty()) << "ending the session removed the peer's files";
}

TEST_F(ScanLinkTest, WithoutTheFamilyTheScanReadsThroughTheLink)
{
    std::vector<std::string> here;
    {
        ScanMachine local;
        ReaderScanSession session([&local] { return local.Source().OpenRangeReader(); });
        here = Record(session, local, Settings(), Steps());
    }
    // Without the features, the same steps must give the same lines by reading through the link.
    Link(false);
    EXPECT_FALSE(remote_->PeerHas(peer_flag::kValueScans));
    auto session = OpenScanSession(*remote_, remote_.get());
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->OnPeer());
    EXPECT_EQ(Record(*session, machine_, Settings(), Steps()), here);
}

// Services whose reads each take a while when gated, so a cancel reaches a served scan while it
// surely runs.
class GatedServices final : public ProcessServices {
public:
    // Forwards every service to the wrapped fake unchanged, except `Open`, which wraps each opened
    // process.
    explicit GatedServices(std::unique_ptr<FakeProcessServices> inner) : inner_(std::move(inner)) {}
    [[nodiscard]] ServiceSet Available() const override { return inner_->Available(); }
    [[nodiscard]] std::int32_t DetectOsVersion() const override { return inner_->DetectOsVersion(); }
    [[nodiscard]] int AddressBits() const override { return inner_->AddressBits(); }
    [[nodiscard]] bool EnumProcessIds(std::vector<ProcessId>& ids, std::size_t max) const override
    {
        return inner_->EnumProcessIds(ids, max);
    }
    [[nodiscard]] bool SnapshotProcesses(std::vector<SnapshotProcess>& list) const override
    {
        return inner_->SnapshotProcesses(list);
    }
    [[nodiscard]] bool SnapshotModules(ProcessId id, std::vector<SnapshotModule>& list) const override
    {
        return inner_->SnapshotModules(id, list);
    }
    [[nodiscard]] ProcessId FindWindowProcess(const std::string& title) const override
    {
        return inner_->FindWindowProcess(title);
    }
    [[nodiscard]] std::unique_ptr<OpenedProcess> Open(ProcessId id) const override;

    // Every process opened through this object holds a reference to this flag, so setting it slows
    // reads on handles that already exist.
    std::atomic<bool> gated{false};

private:
    std::unique_ptr<FakeProcessServices> inner_;
};

// Forwards to the wrapped process, adding a 300 ms delay to each read while the shared flag is
// set.
class GatedProcess final : public OpenedProcess {
public:
    GatedProcess(std::unique_ptr<OpenedProcess> inner, const std::atomic<bool>& gated)
        : inner_(std::move(inner)), gated_(gated)
    {
    }
    bool QueryRegion(Address address, RegionInfo& info) override { return inner_->QueryRegion(address, info); }
    bool Read(Address address, void* buffer, std::size_t size) override
    {
        if (gated_.load()) std::this_thread::sleep_for(300ms);
        return inner_->Read(address, buffer, size);
    }
    bool WriteByte(Address address, std::uint8_t value) override { return inner_->WriteByte(address, value); }
    bool EnumModules(std::vector<Address>& handles, std::size_t max) override { return inner_->EnumModules(handles, max); }
    bool ModuleBaseName(Address handle, std::string& name) override { return inner_->ModuleBaseName(handle, name); }
    bool ModuleFileName(Address handle, std::string& path) override { return inner_->ModuleFileName(handle, path); }
    bool ModuleInfo(Address handle, ModuleInformation& info) override { return inner_->ModuleInfo(handle, info); }
    std::string MappedFileName(Address address) override { return inner_->MappedFileName(address); }

private:
    std::unique_ptr<OpenedProcess> inner_;
    const std::atomic<bool>& gated_;
};

// A process the fake refuses to open stays refused; the others are wrapped around the shared flag.
std::unique_ptr<OpenedProcess> GatedServices::Open(ProcessId id) const
{
    auto inner = inner_->Open(id);
    if (!inner) return nullptr;
    return std::make_unique<GatedProcess>(std::move(inner), gated);
}

TEST_F(ScanLinkTest, ACancelledPeerScanKeepsTheSessionItHad)
{
    // The factory records the wrapper it builds, so the test can set its flag after the link is
    // up.
    GatedServices* gate = nullptr;
    // `machine_` is replaced before `Link`, so the server reads through the gated services.
    machine_ = ScanMachine([&gate](std::unique_ptr<FakeProcessServices> fake) {
        auto gated = std::make_unique<GatedServices>(std::move(fake));
        gate = gated.get();
        return gated;
    });
    Link(true);
    auto session = OpenScanSession(*remote_, remote_.get());
    Comparison c;
    c.value.bits = kScanValue;
    JobControl job;
    ASSERT_TRUE(session->First(Settings(), FirstKind::kExact, c, machine_.Regions(), job).ok);
    JobControl cancelled;
    // The job is cancelled before the scan starts, and the slowed reads keep the peer's scan
    // running while the cancel arrives.
    cancelled.Cancel();
    gate->gated = true;
    // An unknown-value first scan would replace the candidate set had it finished.
    const ScanReport report = session->First(Settings(), FirstKind::kUnknown, c, machine_.Regions(), cancelled);
    gate->gated = false;
    EXPECT_TRUE(report.cancelled) << report.error;
    // The 5 candidates from the exact scan survive the cancelled scan.
    EXPECT_EQ(session->Count(), 5u);
    JobControl next;
    // Nothing changed in memory, so narrowing to unchanged values keeps all 5.
    const ScanReport narrowed = session->Next(NextKind::kUnchanged, {}, next);
    ASSERT_TRUE(narrowed.ok) << narrowed.error;
    EXPECT_EQ(narrowed.candidates, 5u);
}

TEST_F(ScanLinkTest, HashesOnThePeerMatchTheLocalOnesAndSpareUnchangedBlocks)
{
    Link(true);
    // Ranges of 0x1000, 0x800 and `kScanWindow` bytes on mapped memory, plus 0x1000 bytes where
    // nothing is mapped.
    const std::vector<ByteRange> ranges = {{kScanA, kScanA + 0x1000},
                                           {kScanA + 0x1000, kScanA + 0x1800},
                                           {kScanC, kScanC + kScanWindow},
                                           {0x900000, 0x901000}};  // nothing mapped there
    JobControl job;
    std::string error;
    const auto there = HashOnPeer(*remote_, kScanPid, ranges, job, error);
    ASSERT_TRUE(there.has_value()) << error;
    auto reader = machine_.Source().OpenRangeReader();
    const std::atomic<bool> never{false};
    std::vector<RangeHash> here;
    // Local hashes use `kScanWindow` as the piece size and a flag that is never set; batches are
    // appended in order and the return value is dropped.
    static_cast<void>(HashRanges(*reader, ranges, kScanWindow, never,
                                 [&](std::span<const RangeHash> batch) { here.insert(here.end(), batch.begin(), batch.end()); }));
    ASSERT_EQ(there->size(), here.size());
    for (std::size_t i = 0; i < here.size(); ++i) {
        EXPECT_EQ((*there)[i].range, ranges[i]);
        EXPECT_EQ((*there)[i].hash, here[i].hash);
    }
    EXPECT_FALSE(here.back().hash.has_value());
    // Progress counts every byte asked for, the unmapped range included: 0x1000 + 0x800 +
    // `kScanWindow` + 0x1000.
    EXPECT_EQ(job.done.load(), 0x1000u + 0x800u + kScanWindow + 0x1000u);

    // A snapshot compared with the peer's process: the same ranges as here, unchanged blocks
    // never moved.
    SnapshotPlan plan;
    // Snapshot of the machine's regions and modules in 0x1000-byte blocks, taken before the change
    // below.
    plan.header.blockSize = 0x1000;
    plan.regions = machine_.Regions();
    plan.modules = machine_.Source().modules;
    JobControl write;
    ASSERT_TRUE(WriteSnapshot(local_.File("s.kxsnap"), plan, *reader, write).ok);
    // Changes one block after the snapshot; the diff must report only the single byte that
    // differs.
    machine_.Put<std::int32_t>(kScanC + 0x3000, 77);
    std::string openError;
    std::shared_ptr<const SnapshotFile> file = SnapshotFile::Open(local_.File("s.kxsnap"), openError);
    ASSERT_NE(file, nullptr);
    // Keeps only the byte ranges the diff reports; module, region and not-compared events are
    // ignored.
    struct Collect final : DiffSink {
        void OnModule(MapChange, const ModuleEntry&) override {}
        void OnRegion(MapChange, const RegionEntry&) override {}
        void OnBytes(Address start, Address length) override { ranges.push_back({start, start + length}); }
        void OnNotCompared(Address, Address, char) override {}
        std::vector<ByteRange> ranges;
    };
    RemoteMemorySource& remote = *remote_;
    // Lets the live side ask the peer for block hashes instead of reading whole blocks over the
    // link.
    auto hasher = [&remote](std::span<const ByteRange> r, JobControl& j, std::string& e) {
        return HashOnPeer(remote, kScanPid, r, j, e);
    };
    SnapshotSide viaFile(file);
    LiveSide viaPeer(remote_->regions, remote_->modules, remote_->OpenRangeReader(), hasher);
    Collect peer;
    JobControl diff;
    const DiffResult result = Compare(viaFile, viaPeer, peer, diff);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(peer.ranges, (std::vector<ByteRange>{{kScanC + 0x3000, kScanC + 0x3001}}));
    EXPECT_EQ(result.piecesByBytes, 1u) << "only the changed block moved";
    // Every block except the changed one is matched by its hash.
    EXPECT_EQ(result.piecesByHash, file->Blocks().size() - 1);
}

// The server's sessions, driven straight through the feature as several connections would.
TEST(ValueScanSessions, BelongToTheirConnectionAndStayBounded)
{
    // Drives `ValueScanFeature` directly, with each `RecordingEndpoint` standing for one
    // connection.
    TempFolder cache;
    ScanMachine machine;
    ValueScanFeature feature(cache.Path());
    const ServeContext context{machine.Source(), false};
    ScanFirstRequest first;
    first.pid = kScanPid;
    first.value.bits = kScanValue;
    // One encoded first-scan request, reused for every connection.
    const auto firstBody = EncodeScanFirst(first);
    // Sends the first scan, decodes the last reply as a finished scan, and returns its session id,
    // or 0 if decoding failed.
    auto start = [&](RecordingEndpoint& connection) {
        feature.OnRequest(connection, nullptr, firstBody, context);
        const auto bodies = connection.Bodies();
        const auto done = DecodeScanDone(bodies.back());
        EXPECT_TRUE(done.has_value());
        return done ? done->session : 0;
    };
    // Asks for 10 rows of a session and returns the status word at byte 4 of the reply.
    auto rowsStatus = [&](RecordingEndpoint& connection, std::uint64_t session) {
        feature.OnRequest(connection, nullptr, EncodeScanRows({10, session, 0}), context);
        return wire::GetU32(connection.Bodies().back().data() + 4);
    };
    std::vector<std::unique_ptr<RecordingEndpoint>> connections;
    std::vector<std::uint64_t> sessions;
    // Opens `kMaxScanSessions + 1` sessions, one past the cap, so one must be evicted.
    for (std::size_t i = 0; i <= kMaxScanSessions; ++i) {
        connections.push_back(std::make_unique<RecordingEndpoint>());
        sessions.push_back(start(*connections.back()));
        EXPECT_NE(sessions.back(), 0u);
    }
    EXPECT_EQ(feature.SessionCount(), kMaxScanSessions);
    // Connection 0's session was the least recently used, so it is the one dropped.
    EXPECT_EQ(rowsStatus(*connections[0], sessions[0]), static_cast<std::uint32_t>(ScanStatus::kNoSession))
        << "the least recently used went";
    EXPECT_EQ(rowsStatus(*connections[1], sessions[1]), static_cast<std::uint32_t>(ScanStatus::kDone));
    // Session ids are looked up per connection, so another connection's id is unknown here.
    EXPECT_EQ(rowsStatus(*connections[2], sessions[1]), static_cast<std::uint32_t>(ScanStatus::kNoSession))
        << "another connection's session is not reachable";
    // A new first scan of a connection ends its earlier session.
    const std::uint64_t again = start(*connections[1]);
    // The replaced session frees its slot, so the count stays at the cap.
    EXPECT_EQ(feature.SessionCount(), kMaxScanSessions);
    EXPECT_EQ(rowsStatus(*connections[1], sessions[1]), static_cast<std::uint32_t>(ScanStatus::kNoSession));
    EXPECT_EQ(rowsStatus(*connections[1], again), static_cast<std::uint32_t>(ScanStatus::kDone));
}

TEST(ValueScanWire, MalformedRequestsAreRefused)
{
    ScanFirstRequest first;
    first.pid = 9;
    first.type = ValueType::kF64;
    first.alignment = 2;
    first.kind = FirstKind::kRange;
    first.tolerance = 0.25;
    first.value.bits = 11;
    first.high.bits = 22;
    const auto body = EncodeScanFirst(first);
    const auto decoded = DecodeScanFirst(body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, ValueType::kF64);
    EXPECT_EQ(decoded->alignment, 2u);
    EXPECT_EQ(decoded->tolerance, 0.25);
    EXPECT_EQ(decoded->high.bits, 22u);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t word;
    };
    // Each case overwrites one 32-bit word at a byte offset of the encoded body with a value its
    // name describes.
    for (const Case c : {Case{"a type past double", 8, 10}, Case{"alignment 3", 12, 3}, Case{"a kind past unknown", 16, 3},
                         Case{"an unknown flag", 20, 2}, Case{"a negative tolerance", 28, 0xBFF00000},
                         Case{"a NaN tolerance", 28, 0x7FF80000}}) {
        SCOPED_TRACE(c.name);
        // Each case corrupts a fresh copy, so every refusal rests on that one word alone.
        auto bad = body;
        wire::PutU32(bad.data() + c.at, c.word);
        EXPECT_FALSE(DecodeScanFirst(bad));
    }
    auto shorter = body;
    shorter.pop_back();
    // A body one byte short must be refused.
    EXPECT_FALSE(DecodeScanFirst(shorter));
    EXPECT_EQ(DecodeScanNext(EncodeScanNext({NextKind::kDecreasedBy, 1, {}}))->kind, NextKind::kDecreasedBy);
    auto next = EncodeScanNext({NextKind::kEqual, 1, {}});
    // Sets the kind word to `kNextKindCount`, one past the last valid kind.
    wire::PutU32(next.data() + 4, kNextKindCount);
    EXPECT_FALSE(DecodeScanNext(next));
    // A row count must be between 1 and `kMaxRowsPerRequest`.
    EXPECT_FALSE(DecodeScanRows(EncodeScanRows({kMaxRowsPerRequest + 1, 1, 0})));
    EXPECT_FALSE(DecodeScanRows(EncodeScanRows({0, 1, 0})));
    EXPECT_TRUE(DecodeScanRows(EncodeScanRows({kMaxRowsPerRequest, 1, 0})));
    // Hash requests: the counts bound what a request may ask.
    HashRequest hashes{1, kMaxHashPiece, {{0x1000, 0x2000}}};
    EXPECT_TRUE(DecodeHashRequest(EncodeHashRequest(hashes)));
    hashes.pieceSize = kMaxHashPiece + 1;
    EXPECT_FALSE(DecodeHashRequest(EncodeHashRequest(hashes)));
    hashes.pieceSize = 0x1000;
    hashes.ranges.assign(kMaxHashRanges + 1, {0x1000, 0x2000});
    EXPECT_FALSE(DecodeHashRequest(EncodeHashRequest(hashes)));
    // A range whose start equals its end is refused.
    hashes.ranges = {{0x2000, 0x2000}};
    EXPECT_FALSE(DecodeHashRequest(EncodeHashRequest(hashes))) << "an empty range";
}

}  // namespace
}  // namespace kx::test
