/*
 * Runs the command-line tool as a separate program against a fixture process and checks its list,
 * map, read, write, help and version commands. CliTest starts the fixture before each test. Its
 * Layout gives the addresses of the fixture's mappings, and Get reads bytes back, so a test can
 * compare the tool's output and writes with the fixture's known pattern. Every bad input must end
 * with a positive exit status, nothing on standard output, one short line on standard error and no
 * byte changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "document/Descriptions.h"
#include "fixture/FixturePattern.h"
#include "support/CliText.h"
#include "support/FixtureProcess.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

namespace kx {
namespace {

using test::FixtureProcess;
using test::kCliPath;
using test::RunProgram;

using test::Hex;

// A pid no process can have: above the kernel's largest.
constexpr const char* kImpossiblePid = "4194305";

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fixture_.Ready()) << fixture_.Error(); }
    std::string Pid() const { return std::to_string(fixture_.Pid()); }

    FixtureProcess fixture_;
};

TEST_F(CliTest, ListShowsTheFixtureWithItsName)
{
    const auto result = RunProgram(kCliPath, {"list"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // On failure, only the first 400 bytes of the list are printed.
    EXPECT_NE(result.out.find("\n" + Pid() + " kx_fixture\n"), std::string::npos) << result.out.substr(0, 400);
}

TEST_F(CliTest, MapPrintsModuleLinesThenRegionLines)
{
    const auto result = RunProgram(kCliPath, {"map", Pid()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto& layout = fixture_.Layout();
    // A region is printed as first-last with the end included, so the rw line ends at rw + rwSize
    // - 1.
    const auto rwLine = result.out.find(Hex(layout.rw) + "-" + Hex(layout.rw + layout.rwSize - 1));
    ASSERT_NE(rwLine, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Private ReadWrite", rwLine), std::string::npos);
    const auto fixtureModule = result.out.find("kx_fixture\n");
    ASSERT_NE(fixtureModule, std::string::npos);
    EXPECT_LT(fixtureModule, rwLine) << "modules come before regions";
    EXPECT_NE(result.out.find("Mapped  ReadOnly [MappedFile:" + layout.file + "]"), std::string::npos);
}

TEST_F(CliTest, ReadGivesTheRegionFromTheAddressToItsEnd)
{
    const auto& layout = fixture_.Layout();
    const Address start = layout.rw + 100;
    const auto result = RunProgram(kCliPath, {"read", Pid(), "0x" + Hex(start)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // read returns the bytes from the address to the region's end, which is rwSize - 100 bytes.
    // Each byte is compared with ReadWriteByte at its offset within the region.
    ASSERT_EQ(result.out.size(), layout.rwSize - 100);
    for (std::size_t i = 0; i < result.out.size(); ++i) {
        ASSERT_EQ(static_cast<std::uint8_t>(result.out[i]), fixture::ReadWriteByte(100 + i)) << i;
    }
}

TEST_F(CliTest, WriteChangesTheFixturesBytes)
{
    const Address target = fixture_.Layout().rw + 5;
    // The hex string is written in order, so 0xC390 puts C3 at target and 90 at target + 1.
    const auto result = RunProgram(kCliPath, {"write", Pid(), Hex(target), "0xC390"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(fixture_.Get(target), std::optional<std::uint8_t>(0xC3));
    EXPECT_EQ(fixture_.Get(target + 1), std::optional<std::uint8_t>(0x90));
}

TEST_F(CliTest, BadInputGivesOneLineAndWritesNothing)
{
    const auto& layout = fixture_.Layout();
    const std::string pid = Pid();
    const Address edge = layout.rw + layout.rwSize - 1;  // the last byte before unmapped space
    // Two cases write two bytes each: one at edge, whose second byte is unmapped, and one at
    // layout.edge + 0xFFF, which runs into the next mapping. The checks after the loop show that
    // neither write changed even its first byte.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no command", {}},
        {"unknown command", {"peek"}},
        {"malformed pid", {"map", "12x"}},
        {"pid zero", {"map", "0"}},
        {"no such process", {"map", kImpossiblePid}},
        {"malformed address", {"read", pid, "0xZZ"}},
        {"address too long", {"read", pid, "12345678901234567"}},
        {"unreadable address", {"read", pid, Hex(layout.none)}},
        {"unmapped address", {"read", pid, "8"}},
        {"odd hex digits", {"write", pid, Hex(layout.rw), "ABC"}},
        {"non-hex bytes", {"write", pid, Hex(layout.rw), "GG"}},
        {"write past the mapping", {"write", pid, Hex(edge), "0102"}},
        {"write running into the next mapping", {"write", pid, Hex(layout.edge + 0xFFF), "0102"}},
        {"missing argument", {"write", pid, Hex(layout.rw)}},
        {"unknown command with a newline", {"pe\nek"}},
        {"pid with a newline", {"map", "1\n2"}},
        {"address with a newline", {"read", pid, "10\n00"}},
        {"bytes with a newline", {"write", pid, Hex(layout.rw), "0\n1"}},
        {"huge hex string", {"write", pid, Hex(layout.rw), std::string(100000, 'A')}},
        {"huge hex string of odd length", {"write", pid, Hex(layout.rw), std::string(99999, 'A')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = RunProgram(kCliPath, c.args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_GT(result.exitCode, 0) << "it must exit, not crash";
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_LT(result.err.size(), 200u) << "a clear line, not the whole argument back";
    }
    // Nothing was written: the bytes still hold the pattern.
    EXPECT_EQ(fixture_.Get(layout.rw), std::optional<std::uint8_t>(fixture::ReadWriteByte(0)));
    EXPECT_EQ(fixture_.Get(edge), std::optional<std::uint8_t>(fixture::ReadWriteByte(layout.rwSize - 1)));
    EXPECT_EQ(fixture_.Get(layout.edge + 0xFFF), std::optional<std::uint8_t>(fixture::ReadWriteByte(0xFFF)));
}

TEST_F(CliTest, AProcessThatExistsButCannotBeOpenedGivesOneLineAndWritesNothing)
{
    // Root may open any process, so the tool runs as nobody to be refused the fixture.
    constexpr const char* kSetpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", kCliPath};
    auto versionArgs = asNobody;
    versionArgs.push_back("--version");
    // The test also skips when nobody cannot run the binary from where it was built.
    if (RunProgram(kSetpriv, versionArgs).exitCode != 0) GTEST_SKIP() << "nobody cannot run the tool from this tree";
    const auto& layout = fixture_.Layout();
    const std::vector<std::string> commands[] = {
        {"map", Pid()},
        {"read", Pid(), Hex(layout.rw)},
        {"write", Pid(), Hex(layout.rw), "00"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        auto args = asNobody;
        args.insert(args.end(), command.begin(), command.end());
        const auto result = RunProgram(kSetpriv, args);
        // Exit 1 with "permission denied" marks a refused process, apart from the status 2 of a
        // usage error.
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find("permission denied"), std::string::npos) << result.err;
    }
    // The refused write left the pattern's first byte in place.
    EXPECT_EQ(fixture_.Get(layout.rw), std::optional<std::uint8_t>(fixture::ReadWriteByte(0)));
}

TEST(CliHelp, HelpAndVersionNeedNoProcess)
{
    const auto help = RunProgram(kCliPath, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kestrelux-cli"), std::string::npos);
    const auto version = RunProgram(kCliPath, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // --version prints exactly one line: the tool's name, a space and KX_VERSION.
    EXPECT_EQ(version.out, std::string("kestrelux-cli ") + KX_VERSION + "\n");
}

}  // namespace
}  // namespace kx
