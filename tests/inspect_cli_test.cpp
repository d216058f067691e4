// kestrelux-cli inspect and watch against the fixture's known bytes and changes, here and over a
// link served from this test's own process.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Cli.h"
#include "fixture/FixturePattern.h"
#include "support/CliText.h"
#include "support/FixtureProcess.h"
#include "support/RunProgram.h"
#include "support/ServedHere.h"
#include "support/TestPaths.h"

namespace kx {
namespace {

using test::FixtureProcess;
using test::Hex;
using test::kCliPath;
using test::RunProgram;
using test::ServedHere;

// getline drops each newline and adds no empty element after a trailing one, so the size equals
// the number of printed lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line of a type in inspect's output, without its padding.
std::string ValueOf(const std::string& out, const std::string& type)
{
    for (const std::string& line : Lines(out)) {
        // rfind with position 0 is a prefix test, and the added space means only a whole first
        // word matches the type.
        if (line.rfind(type + " ", 0) != 0) continue;
        const auto value = line.find_first_not_of(' ', type.size());
        return value == std::string::npos ? "" : line.substr(value);
    }
    // The sentinel shows up in a failed expectation's message instead of quietly matching an empty
    // value.
    return "<no " + type + " line>";
}

// Puts the lowest byte first and keeps n bytes; for example, 0x1234 with n = 2 gives {0x34, 0x12}.
std::vector<std::uint8_t> LittleEndian(std::uint64_t value, int n)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

// Each test runs twice, named Here and Linked: with false it runs against the local fixture, and
// with true it runs through a ServedHere started in SetUp.
class InspectCli : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.Ready()) << fixture_.Error();
        if (GetParam()) {
            served_ = std::make_unique<ServedHere>(true);
            ASSERT_TRUE(served_->Started());
        }
    }
    // The tool, here or (parameter true) through the link.
    test::ProgramResult Run(std::vector<std::string> args, const test::ProgramWatch& watch = {})
    {
        // The --remote option and its address go before the subcommand, so they are inserted at
        // the front of the arguments.
        if (served_) args.insert(args.begin(), {"--remote", served_->Remote()});
        return RunProgram(kCliPath, args, std::chrono::seconds(30), watch);
    }
    std::string Pid() const { return std::to_string(fixture_.Pid()); }

    FixtureProcess fixture_;
    std::unique_ptr<ServedHere> served_;
};

TEST_P(InspectCli, EveryRowOfTheBytesWithThePointersTarget)
{
    const auto& layout = fixture_.Layout();
    const Address at = layout.rw + 0x100;
    // A pointer into the read-only region, then the float 1.5 four bytes further on.
    ASSERT_TRUE(fixture_.Put(at, LittleEndian(layout.ro + 0x10, 8)));
    const auto result = Run({"inspect", Pid(), "0x" + Hex(at)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out).size(), 15u) << result.out;
    // Hex gives 12 digits, and the pointer row pads them with four zeros to 16; the target
    // resolves to the read-only region's start and permissions.
    EXPECT_EQ(ValueOf(result.out, "pointer"),
              "0x" + test::Hex(layout.ro + 0x10).insert(0, 4, '0') + " -> region " + Hex(layout.ro) + " r--");
    // The uint8 row is the lowest byte of ro + 0x10, which this expects to be 0x10.
    EXPECT_EQ(ValueOf(result.out, "uint8"), "16 (0x10)");
    EXPECT_EQ(ValueOf(result.out, "int16"), std::to_string((layout.ro + 0x10) & 0xFFFF));
    EXPECT_EQ(ValueOf(result.out, "UTF-8"), "U+0010");

    // Read big-endian, 3F C0 00 00 is the float 1.5, and the FF bytes fill the upper half of the
    // 8-byte pointer.
    ASSERT_TRUE(fixture_.Put(at, {0x3F, 0xC0, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The address is given without 0x this time, so both spellings are accepted.
    const auto big = Run({"inspect", Pid(), Hex(at), "--big-endian"});
    ASSERT_EQ(big.exitCode, 0) << big.err;
    EXPECT_EQ(ValueOf(big.out, "float"), "1.5");
    EXPECT_EQ(ValueOf(big.out, "uint32"), "1069547520 (0x3FC00000)");
    EXPECT_EQ(ValueOf(big.out, "pointer"), "0x3FC00000FFFFFFFF -> nothing mapped");
}

TEST_P(InspectCli, RowsPastTheRegionsEndShowADashAndJsonSaysNull)
{
    const auto& layout = fixture_.Layout();
    // Three bytes before unmapped space.
    const Address at = layout.rw + layout.rwSize - 3;
    const auto result = Run({"inspect", Pid(), Hex(at), "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // With --json each row is one JSON object per line, and there are as many rows as in the text
    // output.
    ASSERT_EQ(lines.size(), 15u);
    int available = 0;
    for (const std::string& line : lines) {
        const auto row = nlohmann::json::parse(line);
        // A null value marks a type that needs more than the three readable bytes.
        if (row["value"].is_null()) continue;
        ++available;
        EXPECT_LE(row["size"].get<int>(), 3) << line;
    }
    // int8, uint8, int16, uint16, UTF-8, UTF-16LE, CP932 fit in three bytes.
    EXPECT_EQ(available, 7);
    // Rows come in a fixed order, and the second one is uint8.
    const auto first = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(first["type"], "uint8");
    const unsigned byte = fixture::ReadWriteByte(layout.rwSize - 3);
    // Hex gives 12 digits for a byte, so substr(10) keeps its last two.
    EXPECT_EQ(first["value"], std::to_string(byte) + " (0x" + test::Hex(byte).substr(10) + ")");

    const auto text = Run({"inspect", Pid(), Hex(at)});
    // The text form shows a dash where the JSON form has null.
    EXPECT_EQ(ValueOf(text.out, "int32"), "-");
}

TEST_P(InspectCli, AnAddressThatCannotBeReadIsOneLineAndStatusOne)
{
    const auto& layout = fixture_.Layout();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 1 is for a request that parses but cannot be read, such as an unmapped address or a
    // watch running from 8 bytes before the end of rw into unmapped space. Status 2 is for bad
    // usage: bad hex, a missing address, an unknown option, rejected sizes, interval or count, an
    // option with no value, or a range that runs past the top of the address space.
    const Case cases[] = {
        {{"inspect", Pid(), Hex(layout.none)}, 1},
        {{"inspect", Pid(), "8"}, 1},
        {{"inspect", "4194305", Hex(layout.rw)}, 1},
        {{"inspect", Pid(), "0xZZ"}, 2},
        {{"inspect", Pid()}, 2},
        {{"inspect", Pid(), Hex(layout.rw), "--little"}, 2},
        {{"watch", Pid(), Hex(layout.rw), "0"}, 2},
        {{"watch", Pid(), Hex(layout.rw), "1048577"}, 2},
        {{"watch", Pid(), Hex(layout.rw), "16", "--interval", "249"}, 2},
        {{"watch", Pid(), Hex(layout.rw), "16", "--count", "0"}, 2},
        {{"watch", Pid(), Hex(layout.rw), "16", "--interval"}, 2},
        {{"watch", Pid(), "FFFFFFFFFFFFFFF0", "32"}, 2},
        {{"watch", Pid(), Hex(layout.rw + layout.rwSize - 8), "16"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args[0] << " " << c.args.back());
        const auto result = Run(c.args);
        EXPECT_EQ(result.exitCode, c.status) << result.err;
        // A failure writes nothing to stdout and exactly one line to stderr.
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST_P(InspectCli, WatchPrintsTheDumpThenEachChangedRowWithItsBytesMarked)
{
    const auto& layout = fixture_.Layout();
    const Address watched = layout.rw + 0x20;
    // Offset 0x11 is byte 1 of row 1 when rows are 16 bytes long.
    ASSERT_TRUE(fixture_.Tick(watched + 0x11, 40, 150));  // the second byte of the second row
    // 64 bytes make four dump rows, and a count of 2 ends the watch after two changes.
    const auto result = Run({"watch", Pid(), Hex(watched), "64", "--interval", "250", "--count", "2"});
    ASSERT_TRUE(fixture_.Tick(watched + 0x11, 0, 150));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // The header and four rows, then two changes of two lines each.
    ASSERT_EQ(lines.size(), 1u + 4 + 2 * 2) << result.out;
    // Each dump row starts with the row's 12-digit address.
    EXPECT_EQ(lines[1].substr(0, 12), Hex(watched));
    EXPECT_EQ(lines[4].substr(0, 12), Hex(watched + 0x30));
    for (int change = 0; change < 2; ++change) {
        const std::string& row = lines[5 + 2 * change];
        const std::string& marks = lines[6 + 2 * change];
        SCOPED_TRACE(row);
        // "HH:MM:SS.mmm ADDRESS  XX XX ..."
        ASSERT_GE(row.size(), 26u + 16 * 3);
        // A change row has a 12-character time, a space, the 12-digit address and two spaces, so
        // the bytes start at column 27 and each takes three columns.
        EXPECT_EQ(row[2], ':');
        EXPECT_EQ(row[8], '.');
        EXPECT_EQ(row.substr(13, 12), Hex(watched + 0x10));
        // The marks stand under the second byte and nowhere else.
        const std::size_t second = 26 + 3 + 1;
        // The first byte is at column 27, so the second is at 30; when find and rfind both land on
        // 30, there is exactly one mark.
        EXPECT_EQ(marks.find("^^"), second) << marks;
        EXPECT_EQ(marks.rfind("^^"), second) << marks;
    }
}

TEST_P(InspectCli, WatchEndsWithStatusOneWhenTheRegionOrTheProcessGoes)
{
    const Address big = fixture_.Big(4096);
    ASSERT_NE(big, 0u);
    bool freed = false;
    const auto regionGone = Run({"watch", Pid(), Hex(big), "16", "--interval", "250"},
                                [&](const test::ProgramResult& soFar, pid_t) {
                                    // The callback sees the output so far, and once two newlines
                                    // (the header and a row) have arrived it unmaps the region,
                                    // only once.
                                    if (!freed && soFar.out.find('\n', soFar.out.find('\n') + 1) != std::string::npos)
                                        freed = fixture_.Unmap(big);
                                });
    // If the region was never removed, the exit status would prove nothing.
    ASSERT_TRUE(freed);
    EXPECT_EQ(regionGone.exitCode, 1);
    EXPECT_NE(regionGone.err.find("the region at " + Hex(big) + " is gone"), std::string::npos) << regionGone.err;

    const std::string pid = Pid();
    bool ended = false;
    const auto processGone = Run({"watch", Pid(), Hex(fixture_.Layout().rw), "16", "--interval", "250"},
                                 [&](const test::ProgramResult& soFar, pid_t) {
                                     // More than 80 characters means at least the header and a row
                                     // have been printed.
                                     if (!ended && soFar.out.size() > 80) ended = fixture_.Exit();
                                 });
    ASSERT_TRUE(ended);
    EXPECT_EQ(processGone.exitCode, 1);
    EXPECT_NE(processGone.err.find("process " + pid + " has ended"), std::string::npos) << processGone.err;
}

TEST_P(InspectCli, WatchEndsCleanlyOnSigint)
{
    bool sent = false;
    const auto result = Run({"watch", Pid(), Hex(fixture_.Layout().rw), "16", "--interval", "250"},
                            [&](const test::ProgramResult& soFar, pid_t pid) {
                                // The pid passed to the callback is the tool's own process, so the
                                // interrupt goes to watch and not to the fixture.
                                if (!sent && soFar.out.size() > 80) sent = ::kill(pid, SIGINT) == 0;
                            });
    ASSERT_TRUE(sent);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
}

INSTANTIATE_TEST_SUITE_P(HereAndLinked, InspectCli, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Linked" : "Here"; });

TEST(InspectCliColour, OnATerminalTheChangedBytesAreRedInsteadOfMarked)
{
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    const Address watched = fixture.Layout().rw + 0x80;
    ASSERT_TRUE(fixture.Tick(watched + 2, 40, 150));
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCli({"watch", std::to_string(fixture.Pid()), Hex(watched), "16", "--interval", "250",
                               "--count", "1"},
                              out, err, true);
    ASSERT_TRUE(fixture.Tick(watched + 2, 0, 150));
    ASSERT_EQ(status, 0) << err.str();
    const std::vector<std::string> lines = Lines(out.str());
    // Here there is the header, one dump row and one change row; no marks line follows, since
    // colour takes its place.
    ASSERT_EQ(lines.size(), 3u) << out.str();
    const std::string& row = lines[2];
    const auto red = row.find("\x1b[31m");
    ASSERT_NE(red, std::string::npos) << row;
    // The red code is 5 characters long, so red + 5 is the changed byte's two hex digits, which
    // must be followed at once by the 4-character reset.
    EXPECT_EQ(row.substr(red + 5, 2 + 4), row.substr(red + 5, 2) + "\x1b[0m");
    EXPECT_EQ(row.find("\x1b[31m", red + 1), std::string::npos) << "one byte changed";
    EXPECT_EQ(out.str().find("^^"), std::string::npos);
}

TEST(InspectCliFallback, APeerWithoutTheRangedReadIsWatchedThroughWholeRegions)
{
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    // This server is started with false, and the watch must still give the same rows.
    ServedHere classic(false);
    ASSERT_TRUE(classic.Started());
    const Address watched = fixture.Layout().rw + 0x40;
    ASSERT_TRUE(fixture.Tick(watched, 40, 150));
    const auto result = RunProgram(kCliPath, {"--remote", classic.Remote(), "watch", std::to_string(fixture.Pid()),
                                              Hex(watched), "16", "--interval", "250", "--count", "2"});
    ASSERT_TRUE(fixture.Tick(watched, 0, 150));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // The header and one 16-byte row come first, then two changes of a row and a marks line each.
    ASSERT_EQ(lines.size(), 2u + 2 * 2) << result.out;
    // The changed byte is the first in its row, so the marks start at column 27.
    EXPECT_EQ(lines[3].find("^^"), 27u) << lines[3];
}

}  // namespace
}  // namespace kx
