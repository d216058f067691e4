// snapshot and diff on the command line, against the fixture: what is saved, the changed byte
// ranges after the fixture changes bytes, diff's statuses, a damaged file refused with its reason,
// and the same over --remote.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "document/KestreluxDoc.h"
#include "fixture/FixturePattern.h"
#include "net/PeerAccess.h"
#include "snapshot/SnapshotFile.h"
#include "support/CliText.h"
#include "support/FixtureProcess.h"
#include "support/LoopbackPeer.h"
#include "support/RunProgram.h"
#include "support/SnapshotTestSupport.h"
#include "support/TestPaths.h"

namespace kx::test {
namespace {

using namespace snapshot;

// Splits at newlines with getline, so a final newline adds no empty last line. For example,
// "a\nb\n" gives {"a", "b"}, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Matches whole lines only, not substrings, so a range line counts only when it stands alone on
// its line.
bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(text)) {
        if (l == line) return true;
    }
    return false;
}

// Each test gets its own running fixture process and temporary folder. While remote_ is empty, Run
// starts the tool locally.
class SnapshotCli : public ::testing::Test {
protected:
    // Stops the test at once, with the fixture's own error text, when the fixture process did not
    // start.
    void SetUp() override { ASSERT_TRUE(fixture_.Ready()) << fixture_.Error(); }
    std::string Pid() const { return std::to_string(fixture_.Pid()); }
    // The changed range line diff prints for length bytes at address.
    static std::string RangeLine(Address address, Address length) { return Hex(address) + " " + FormatAddress(length, 8); }
    // Runs the tool, locally or through the server's port.
    ProgramResult Run(std::vector<std::string> args)
    {
        // The --remote option and its address go in front of the subcommand, so every later
        // argument keeps its position; remote_ is set only after a server is listening.
        if (!remote_.empty()) args.insert(args.begin(), {"--remote", remote_});
        // Each run of the tool is given 120 seconds.
        return RunProgram(kCliPath, args, std::chrono::seconds(120));
    }

    FixtureProcess fixture_;
    TempFolder folder_;
    std::string remote_;
};

TEST_F(SnapshotCli, ASnapshotHoldsTheFixturesBytesAndDiffFindsWhatChanged)
{
    const FixtureLayout& layout = fixture_.Layout();
    const std::string a = folder_.File("a.kxsnap");
    // A successful snapshot reports on stderr and must leave stdout empty; both are checked below.
    const ProgramResult saved = Run({"snapshot", Pid(), a});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(saved.err.find("kestrelux-cli: saved "), std::string::npos) << saved.err;
    EXPECT_TRUE(saved.out.empty());

    std::string error;
    const auto file = SnapshotFile::Open(a, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->Head().processId, fixture_.Pid());
    EXPECT_EQ(file->Head().processName.View(), "kx_fixture");
    SnapshotBlockReader reader(*file);
    // Every byte of every pattern region must come back from the file equal to the pattern
    // function at that offset.
    for (const PatternRegion& region : PatternRegions(layout)) {
        SCOPED_TRACE(region.name);
        std::vector<std::uint8_t> bytes(region.size);
        ASSERT_TRUE(reader.Read(region.start, bytes)) << reader.Error();
        for (Address i = 0; i < region.size; ++i) ASSERT_EQ(bytes[i], region.pattern(i)) << i;
    }
    // The region with no access must still be in the file's map, but marked as not saved.
    const SnapshotRegion* none = file->RegionHolding(layout.noneFile);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->state, SavedState::kNotSaved) << "a no-access region is recorded, not read";

    // A file compared with itself has no differences, so diff exits 0.
    EXPECT_EQ(Run({"diff", a, a}).exitCode, 0);
    // XOR with 0xFF flips every bit, so each written byte surely differs from the pattern. Offsets
    // 5 and 6 are neighbours, so diff must join them into one range of length 2 at rw+5.
    ASSERT_TRUE(fixture_.Set(layout.rw + 5, static_cast<std::uint8_t>(fixture::ReadWriteByte(5) ^ 0xFF)));
    ASSERT_TRUE(fixture_.Set(layout.rw + 6, static_cast<std::uint8_t>(fixture::ReadWriteByte(6) ^ 0xFF)));
    // A single changed byte, expected back as a one-byte range.
    ASSERT_TRUE(fixture_.Set(layout.high + 0x1FFF, static_cast<std::uint8_t>(fixture::HighByte(0x1FFF) ^ 1)));
    // Comparing a file with the live process id gives status 1 when bytes differ.
    const ProgramResult live = Run({"diff", a, Pid()});
    EXPECT_EQ(live.exitCode, 1) << live.err;
    EXPECT_TRUE(HasLine(live.out, RangeLine(layout.rw + 5, 2))) << live.out;
    EXPECT_TRUE(HasLine(live.out, RangeLine(layout.high + 0x1FFF, 1))) << live.out;

    // The same difference between two files, and as JSON.
    const std::string b = folder_.File("b.kxsnap");
    ASSERT_EQ(Run({"snapshot", Pid(), b}).exitCode, 0);
    // File b is taken after the changes, so a against b shows the same differences. With --json
    // each output line is one JSON object; parse throws on a line that is not JSON, which fails
    // the test.
    const ProgramResult files = Run({"diff", a, b, "--json"});
    EXPECT_EQ(files.exitCode, 1);
    bool found = false;
    for (const std::string& line : Lines(files.out)) {
        const auto object = nlohmann::json::parse(line);
        // Only the "bytes" record for rw+5 is checked; other records on other lines are ignored.
        if (object["type"] == "bytes" && object["address"] == layout.rw + 5) {
            EXPECT_EQ(object["length"], 2);
            found = true;
        }
    }
    EXPECT_TRUE(found) << files.out;
}

TEST_F(SnapshotCli, AModuleSnapshotSavesOnlyThatModule)
{
    const std::string path = folder_.File("m.kxsnap");
    // With --module, only regions inside that module's span are expected to be saved.
    const ProgramResult saved = Run({"snapshot", Pid(), path, "--module", "kx_fixture"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    std::string error;
    const auto file = SnapshotFile::Open(path, error);
    ASSERT_NE(file, nullptr) << error;
    const ModuleEntry* module = nullptr;
    for (const ModuleEntry& m : file->Modules()) {
        // The module is found by the end of its path; if several match, the last one wins.
        if (m.path.View().ends_with("/kx_fixture")) module = &m;
    }
    ASSERT_NE(module, nullptr);
    std::size_t saved_regions = 0;
    // Regions not saved are skipped. Each saved region must start within [module start, module
    // start + size).
    for (const SnapshotRegion& r : file->Regions()) {
        if (r.state != SavedState::kSaved) continue;
        ++saved_regions;
        EXPECT_GE(r.entry.baseAddress, module->start);
        EXPECT_LT(r.entry.baseAddress, module->start + module->size);
    }
    EXPECT_GT(saved_regions, 0u);
    // Nothing in the fixture is changed in this test, so the module snapshot must still match the
    // live process.
    EXPECT_EQ(Run({"diff", path, Pid()}).exitCode, 0) << "nothing of the module changed";
}

TEST_F(SnapshotCli, BadInputAndDamagedFilesGiveOneLineAndStatusTwo)
{
    const std::string path = folder_.File("m.kxsnap");
    ASSERT_EQ(Run({"snapshot", Pid(), path, "--module", "kx_fixture"}).exitCode, 0);
    std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    // Flips one bit 70 bytes before the end of the file. The expected message below says the map
    // or the index is damaged.
    bytes[bytes.size() - 70] ^= 1;  // in the index
    const std::string damaged = folder_.File("damaged.kxsnap");
    ASSERT_TRUE(WriteWholeFile(damaged, bytes));
    const std::string foreign = folder_.File("foreign.kxsnap");
    // Five bytes that do not form a snapshot, for the foreign-file case.
    ASSERT_TRUE(WriteWholeFile(foreign, {'h', 'e', 'l', 'l', 'o'}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // Each case gives the arguments, the exit status and a piece of text that stderr must contain.
    // Bad arguments and unreadable input give 2; a snapshot that cannot be made (unknown module,
    // folder that does not exist) gives 1. For the numeric id, the message must repeat the number.
    const Case cases[] = {
        {{"diff", damaged, Pid()}, 2, "A: " + damaged + ": the map or the index is damaged"},
        {{"diff", path, foreign}, 2, "B: " + foreign + ": not a Kestrelux snapshot"},
        {{"diff", path, folder_.File("missing")}, 2, "No such file or directory"},
        {{"diff", path}, 2, "usage: diff A B [--json]"},
        {{"diff", path, "4194305"}, 2, "4194305"},
        {{"snapshot", "x", path}, 2, "invalid process id 'x'"},
        {{"snapshot", Pid(), path, "--module", "nothing-so-named"}, 1, "has no module named 'nothing-so-named'"},
        {{"snapshot", Pid(), folder_.File("no/such/folder.kxsnap")}, 1, "cannot create a file in its folder"},
    };
    for (const Case& c : cases) {
        // The trace names the subcommand and the last argument, which is enough to tell the cases
        // apart.
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ProgramResult result = Run(c.args);
        EXPECT_EQ(result.exitCode, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Every failure is exactly one line on stderr, and nothing on stdout.
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

TEST_F(SnapshotCli, OverTheLinkThePeersProcessIsSavedAndComparedWithLocalFiles)
{
    // The probe listener takes a free port and closes it at the end of this block, so the server
    // can bind that same port.
    std::uint16_t port = 0;
    {
        RawListener probe;
        port = probe.Port();
    }
    DocLinkOptions link;
    link.serve = ServeConfig{};
    link.serve->port = port;
    // The server's log lines are thrown away.
    link.log = [](const std::string&) {};
    CKestreluxDoc server(MakePlatformProcessServices(), link);
    ASSERT_TRUE(server.Serving());
    const std::string local = folder_.File("local.kxsnap");
    // remote_ is still empty here, so this snapshot is made locally and can serve as the
    // reference.
    ASSERT_EQ(Run({"snapshot", Pid(), local, "--module", "kx_fixture"}).exitCode, 0);
    remote_ = "127.0.0.1:" + std::to_string(port);
    const std::string viaLink = folder_.File("remote.kxsnap");
    // The same command, now with --remote in front, goes through the server's port.
    const ProgramResult saved = Run({"snapshot", Pid(), viaLink, "--module", "kx_fixture"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    std::string error;
    const auto a = SnapshotFile::Open(local, error);
    const auto b = SnapshotFile::Open(viaLink, error);
    ASSERT_TRUE(a && b) << error;
    // Both snapshots read the same fixture through different paths, so their raw bytes and region
    // entries must be identical.
    EXPECT_EQ(a->RawBytes(), b->RawBytes());
    EXPECT_EQ(a->RegionEntries(), b->RegionEntries());
    EXPECT_EQ(Run({"diff", local, Pid()}).exitCode, 0);
    // diff of two files with --remote set still exits 0, because files are read locally.
    EXPECT_EQ(Run({"diff", local, viaLink}).exitCode, 0) << "files stay local";
    // Two process ids and no file is expected to be refused with status 2.
    const ProgramResult two = Run({"diff", Pid(), Pid()});
    EXPECT_EQ(two.exitCode, 2);
}

}  // namespace
}  // namespace kx::test
