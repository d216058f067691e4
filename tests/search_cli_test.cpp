// kestrelux-cli search: its lines, its JSON, its notes on stderr and its exit statuses, over a
// scripted machine; then the real program over the fixture, here and through a served link.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Cli.h"
#include "document/KestreluxDoc.h"
#include "support/FakeProcessServices.h"
#include "support/FixtureProcess.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// The one process id the fake machine knows; the usage case that passes 41 expects a failure
// because no process has that id.
constexpr ProcessId kPid = 40;
// Eight bytes planted in the fake machine's regions; kTagText spells the same bytes in the hex
// notation that search reads by default.
const std::vector<std::uint8_t> kTag{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};
const std::string kTagText = "F1 F2 F3 F4 F5 F6 F7 F8";

// Zero-fills the region to its full size, then copies kTag to each offset; each offset must leave
// eight bytes before the end, as 0x2FF8 + 8 = 0x3000 does for the first region, or the copy runs
// past the buffer.
FakeRegion Tagged(FakeRegion r, std::initializer_list<Address> offsets)
{
    r.bytes.assign(r.size, 0);
    for (const Address at : offsets) std::copy(kTag.begin(), kTag.end(), r.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return r;
}

std::unique_ptr<FakeProcessServices> Machine()
{
    auto fake = std::make_unique<FakeProcessServices>();
    FakeProcess& p = fake->AddProcess(kPid, "target");
    // Five tags in four regions: at the first and last eight bytes of the private region at
    // 0x10000, at 0x400100 in the image, at 0x500020, and at 0x600010 in the read-only mapping.
    p.regions = {Tagged(Committed(0x10000, 0x3000), {0, 0x2FF8}),
                 Tagged(Committed(0x400000, 0x2000, region::kExecuteRead, region::kTypeImage), {0x100}),
                 Tagged(Committed(0x500000, 0x1000), {0x20}),
                 Tagged(Committed(0x600000, 0x1000, region::kReadOnly, region::kTypeMapped), {0x10})};
    // A read of the byte at 0x500800 fails, inside the third region; the tests expect that whole
    // region to be reported unreadable on stderr and its tag at 0x500020 to be missing, which is
    // why four hits are listed, not five.
    p.readFailures = {{0x500800, 0x500801}};
    // The module spans exactly the image region, so a hit there prints as target+offset while hits
    // elsewhere print as region base plus offset.
    FakeModule module;
    module.handle = module.start = 0x400000;
    module.size = 0x2000;
    module.path = "/usr/bin/target";
    p.modules = {module};
    return fake;
}

struct CliRun {
    // Stays -1 only if RunCli never set a status.
    int status = -1;
    std::string out;
    std::string err;
};

// Prefixes "search" and kPid and builds a fresh Machine for each run, so no run sees state left by
// another; stdout and stderr are captured apart.
CliRun Search(std::vector<std::string> more)
{
    std::vector<std::string> args{"search", std::to_string(kPid)};
    args.insert(args.end(), more.begin(), more.end());
    std::ostringstream out;
    std::ostringstream err;
    CliRun run;
    run.status = RunCli(args, out, err, false, Machine());
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Counts newline characters, which is the number of output lines because each printed line ends in
// one.
std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The two stderr lines expected whenever the unreadable region at 0x500000 lies in the searched
// scope.
const std::string kUnreadableNote =
    "kestrelux-cli: note: could not be read, not searched: 000000500000-000000500FFF (00001000) Private ReadWrite\n"
    "kestrelux-cli: note: 1 region could not be read\n";

TEST(SearchCommand, OneLinePerHitInAddressOrderWithModuleOrRegionAndOffset)
{
    const CliRun run = Search({kTagText});
    // Status 0 goes with hits; the cases below expect 1 when nothing is found and 2 for an error.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "000000010000 000000010000+0\n"
              "000000012FF8 000000010000+2FF8\n"
              "000000400100 target+100\n"
              "000000600010 000000600000+10\n");
    EXPECT_EQ(run.err, kUnreadableNote);
}

TEST(SearchCommand, OptionsChooseThePatternAndTheScope)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // --writable drops the image and the read-only mapping, keeping the two hits at 0x10000;
    // adding --exec leaves no region, so no hit and status 1. Both kept hits sit at multiples of
    // 8, so --align 8 keeps them. The regex finds \xF6 five bytes into the tag: 0x400100 + 5 =
    // 0x400105.
    const Case cases[] = {
        {{kTagText, "--hex"},
         "000000010000 000000010000+0\n000000012FF8 000000010000+2FF8\n000000400100 target+100\n"
         "000000600010 000000600000+10\n",
         0},
        {{kTagText, "--module", "target"}, "000000400100 target+100\n", 0},
        {{kTagText, "--module", "/usr/bin/target"}, "000000400100 target+100\n", 0},
        {{kTagText, "--exec"}, "000000400100 target+100\n", 0},
        {{kTagText, "--writable"}, "000000010000 000000010000+0\n000000012FF8 000000010000+2FF8\n", 0},
        {{kTagText, "--writable", "--exec"}, "", 1},
        {{kTagText, "--align", "8", "--writable"}, "000000010000 000000010000+0\n000000012FF8 000000010000+2FF8\n", 0},
        {{"?? F2 F3", "--exec"}, "000000400100 target+100\n", 0},
        {{"-185339151", "--value", "int32", "--exec"}, "000000400100 target+100\n", 0},  // F4F3F2F1
        {{"0xF1F2F3F4", "--value", "uint32be", "--exec"}, "000000400100 target+100\n", 0},
        {{"\\xF6\\xF7\\xF8$", "--regex", "--module", "target"}, "", 1},
        {{"\\xF6\\xF7\\xF8", "--regex", "--module", "target"}, "000000400105 target+105\n", 0},
        {{"F1 F2 F3 F9"}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const CliRun run = Search(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // The one single-argument case has only its status checked.
        if (c.args.size() > 1) {
            EXPECT_EQ(run.out, c.out);
        }
    }
}

TEST(SearchCommand, TheCapIsSaidOnStderrWhenMoreHitsExist)
{
    // Four hits exist, so a cap of 3 must say on stderr that it cut the list.
    const CliRun capped = Search({kTagText, "--max", "3"});
    EXPECT_EQ(capped.status, 0);
    EXPECT_EQ(Lines(capped.out), 3u);
    EXPECT_NE(capped.err.find("stopped at 3 hits (--max); there are more"), std::string::npos) << capped.err;
    const CliRun exact = Search({kTagText, "--max", "4"});
    EXPECT_EQ(Lines(exact.out), 4u);
    EXPECT_EQ(exact.err, kUnreadableNote) << "four hits exist: the cap is not reached";
}

TEST(SearchCommand, JsonGivesOneObjectPerHitWithItsContext)
{
    const CliRun run = Search({kTagText, "--json", "--module", "target"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(Lines(run.out), 1u);
    // The single output line must parse as one JSON object.
    const auto hit = nlohmann::json::parse(run.out);
    EXPECT_EQ(hit["address"], "000000400100");
    EXPECT_EQ(hit["length"], 8);
    EXPECT_EQ(hit["module"], "target");
    EXPECT_EQ(hit["offset"], "100");
    EXPECT_EQ(hit["region"], "000000400000");
    // The context runs 16 bytes either side: 0x400100 - 0x10 = 0x4000F0, and its string is 16 zero
    // bytes, the 8 tag bytes, then 16 zero bytes, 40 bytes in all, in lowercase hex.
    EXPECT_EQ(hit["context_address"], "0000004000F0");
    EXPECT_EQ(hit["context"], "00000000000000000000000000000000f1f2f3f4f5f6f7f800000000000000000000000000000000");
    // Outside modules there is no module, and the offset is from the region's base.
    const CliRun region = Search({"F1 F2 F3 F4 F5 F6 F7 F8", "--json", "--max", "1"});
    const auto first = nlohmann::json::parse(region.out);
    EXPECT_FALSE(first.contains("module"));
    EXPECT_EQ(first["offset"], "0");
    EXPECT_EQ(first["region"], "000000010000");
}

TEST(SearchCommand, BadUsageAndPatternsThatDoNotCompileGiveOneLineAndExitTwo)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Positions count from 1: in "DE AD G0" the G is at index 6 and is reported as 7; "(ab" has
    // three characters and the missing parenthesis is reported just past its end, at 4. The last
    // case only checks that the unknown id 41 is named.
    const Case cases[] = {
        {{"search"}, "usage: search PID PATTERN"},
        {{"search", "40"}, "usage: search PID PATTERN"},
        {{"search", "x", "00"}, "invalid process id 'x'"},
        {{"search", "40", "00", "--hex", "--regex"}, "give one pattern kind"},
        {{"search", "40", "00", "--text"}, "--text takes cp932, utf8 or utf16"},
        {{"search", "40", "00", "--text", "latin1"}, "--text takes cp932, utf8 or utf16"},
        {{"search", "40", "00", "--value", "int128"}, "--value takes a type"},
        {{"search", "40", "00", "--align", "3"}, "--align takes 1, 2, 4 or 8"},
        {{"search", "40", "00", "--max", "0"}, "--max takes a number of hits above 0"},
        {{"search", "40", "00", "--ignore-case"}, "--ignore-case goes with --text or --regex"},
        {{"search", "40", "00", "--fast"}, "unknown search option '--fast'"},
        {{"search", "40", "DE AD G0"}, "does not compile: 'G' is no hexadecimal digit (at position 7)"},
        {{"search", "40", "(ab", "--regex"}, "does not compile: missing closing parenthesis (at position 4)"},
        {{"search", "40", "300", "--value", "uint8"}, "does not compile: '300' is out of range for uint8"},
        {{"search", "40", "00", "--module", "nothing"}, "process 40 has no module 'nothing'"},
        {{"search", "41", "00"}, "41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::ostringstream out;
        std::ostringstream err;
        // Every case must exit 2, print nothing on stdout and exactly one stderr line carrying the
        // expected text.
        EXPECT_EQ(RunCli(c.args, out, err, false, Machine()), 2);
        EXPECT_TRUE(out.str().empty());
        EXPECT_EQ(Lines(err.str()), 1u) << err.str();
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    }
}

// The real program over the fixture, searching its own executable's bytes for the text of its
// first line; then the same through a served link.
TEST(SearchProgram, FindsTheFixturesTextHereAndThroughALink)
{
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    const std::string pid = std::to_string(fixture.Pid());
    // UTF-8 text searched for within the module kx_fixture; these arguments are reused below,
    // locally, with stdout unwritable, and through the link.
    const std::vector<std::string> found{"search", pid, "ready pid=", "--text", "utf8", "--module", "kx_fixture"};
    const auto here = RunProgram(kCliPath, found);
    ASSERT_EQ(here.exitCode, 0) << here.err;
    EXPECT_GE(Lines(here.out), 1u);
    EXPECT_NE(here.out.find(" kx_fixture+"), std::string::npos) << here.out;
    const auto absent = RunProgram(kCliPath, {"search", pid, "no such text anywhere", "--text", "utf8", "--module",
                                              "kx_fixture"});
    EXPECT_EQ(absent.exitCode, 1) << absent.err;
    EXPECT_TRUE(absent.out.empty());

    // Output that cannot be written is trouble, not "nothing found".
    std::vector<std::string> full{"-c", "exec \"$0\" \"$@\" > /dev/full", kCliPath};
    full.insert(full.end(), found.begin(), found.end());
    const auto unwritten = RunProgram("/bin/sh", full);
    EXPECT_EQ(unwritten.exitCode, 2);
    EXPECT_NE(unwritten.err.find("cannot write the output"), std::string::npos) << unwritten.err;

    DocLinkOptions serving;
    ServeConfig config;
    // Port 0 lets the system choose a free port, read back through Port() below.
    config.port = 0;
    serving.serve = config;
    serving.serverStopWait = 2s;
    // Drops the server's log lines.
    serving.log = [](const std::string&) {};
    CKestreluxDoc server(MakePlatformProcessServices(), serving);
    ASSERT_TRUE(server.Serving());
    // --remote comes before the search command and names the loopback address with the chosen
    // port.
    std::vector<std::string> linked{"--remote", "127.0.0.1:" + std::to_string(server.Server()->Port())};
    linked.insert(linked.end(), found.begin(), found.end());
    const auto there = RunProgram(kCliPath, linked);
    EXPECT_EQ(there.exitCode, 0) << there.err;
    // Through the link the output must match the local run byte for byte.
    EXPECT_EQ(there.out, here.out);
}

}  // namespace
}  // namespace kx::test
