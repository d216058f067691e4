/*
 * Checks how the command-line tool fails. The cases are a --previous file that cannot be read,
 * /dev/zero as that file, standard output on a full device, and error lines built from control
 * bytes and very long arguments. Each must end with a set exit status and one short line on
 * standard error. CliFaultsTest runs the real binary against a live fixture process. CliFakeTest
 * calls RunCli in the same process over FakeProcessServices, whose scripted target can refuse
 * chosen bytes or carry odd names. The last test calls EscapeTerminalText and ShownArgument
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "app/Cli.h"
#include "document/Descriptions.h"
#include "fixture/FixturePattern.h"
#include "support/FakeProcessServices.h"
#include "support/CliText.h"
#include "support/FixtureProcess.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"
#include "ui/TerminalText.h"

namespace kx {
namespace {

using test::FixtureProcess;
using test::kCliPath;
using test::RunProgram;
using test::Hex;

// Counts newline bytes, so a one-line message ending in a newline counts as 1.
std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Finds bytes below 0x20 other than newline, and DEL. Bytes from 0x80 up pass, so valid UTF-8
// names are not flagged.
bool HasControlByteBesidesNewline(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n') || b == 0x7F;
    });
}

// The tool with its standard output on a full device.
test::ProgramResult RunToFullDevice(std::vector<std::string> args)
{
    // sh -c takes its script first and then $0 and the arguments. The script execs $0, the tool,
    // with "$@" and sends standard output to /dev/full, where every write fails because the device
    // reports no space.
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" > /dev/full", kCliPath});
    return RunProgram("/bin/sh", args);
}

class CliFaultsTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body when the fixture process did not start.
    void SetUp() override { ASSERT_TRUE(fixture_.Ready()) << fixture_.Error(); }
    std::string Pid() const { return std::to_string(fixture_.Pid()); }

    FixtureProcess fixture_;
};

TEST_F(CliFaultsTest, DumpWithAnUnusablePreviousFileGivesOneLineAndExitsOne)
{
    const std::string at = Hex(fixture_.Layout().rw);
    const struct {
        const char* name;
        const char* path;
        const char* reason;
    } cases[] = {
        {"a directory", "/tmp", "directory"},
        {"a file whose read fails", "/proc/self/mem", "error"},
        {"a file that does not exist", "/nonexistent/kx-saved", "No such file"},
    };
    // Each path must make the tool exit 1, with one error line that contains the reason text of
    // its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = RunProgram(kCliPath, {"dump", Pid(), at, "--previous", c.path});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
}

TEST_F(CliFaultsTest, DumpAgainstAnEndlessDeviceReadsNoMoreThanTheRegion)
{
    const auto& layout = fixture_.Layout();
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        RunProgram(kCliPath, {"dump", Pid(), Hex(layout.rw), "--previous", "/dev/zero"}, std::chrono::seconds(20));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Every byte of the pattern that is not zero differs from /dev/zero and is marked.
    EXPECT_NE(result.out.find('*'), std::string::npos);
    // At 16 bytes per line, rwSize bytes give rwSize / 16 lines plus the header; a 4096-byte
    // region, for example, would give 257.
    EXPECT_EQ(Lines(result.out), layout.rwSize / 16 + 1) << "the header and one line per 16 bytes";
}

TEST_F(CliFaultsTest, OutputThatCannotBeWrittenFailsEveryCommand)
{
    // --help and --version are included, so output printed without any process must also report
    // the failed write.
    const std::vector<std::string> commands[] = {
        {"--help"},
        {"--version"},
        {"list"},
        {"map", Pid()},
        {"read", Pid(), Hex(fixture_.Layout().rw)},
        {"dump", Pid(), Hex(fixture_.Layout().rw)},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        const auto result = RunToFullDevice(command);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find("cannot write the output"), std::string::npos) << result.err;
    }
}

TEST_F(CliFaultsTest, DumpErrorLinesEscapeControlBytesAndCutLongArguments)
{
    const std::string pid = Pid();
    const std::string at = Hex(fixture_.Layout().rw);
    const std::string colour = "\x1b[31m";
    const std::string longText(5000, 'A');
    // Control bytes and a 5000-byte argument are placed in each position: option name, option
    // value, pid, address and --previous path. Every error line must escape them and cut the
    // argument short, staying under 200 bytes.
    const std::vector<std::string> cases[] = {
        {"dump", pid, at, "--" + colour},
        {"dump", pid, at, "--" + longText},
        {"dump", pid, at, "--bytes-per-line", colour},
        {"dump", pid, at, "--shift", "1\n2"},
        {"dump", pid, at, "--columns", "hex," + colour},
        {"dump", "1" + colour, at},
        {"dump", pid, "10\n00"},
        {"dump", pid, longText},
        {"dump", pid, at, "--previous", "/nonexistent/" + colour + longText},
    };
    for (const auto& args : cases) {
        // The trace also goes through ShownArgument, so the test's own failure message stays
        // short.
        SCOPED_TRACE(ShownArgument(args.back()));
        const auto result = RunProgram(kCliPath, args);
        EXPECT_GT(result.exitCode, 0);
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(Lines(result.err), 1u) << result.err;
        EXPECT_FALSE(HasControlByteBesidesNewline(result.err)) << result.err;
        EXPECT_LT(result.err.size(), 200u);
    }
}

// The tool over a scripted process: bytes refused where the test says.
class CliFakeTest : public ::testing::Test {
protected:
    static constexpr ProcessId kPid = 4242;
    static constexpr Address kBase = 0x10000;

    // fake_ keeps a plain pointer to the services while services_ owns them. Run moves services_
    // into RunCli, so a fixture can run the tool only once, and fake_ must be set up before that
    // run.
    CliFakeTest()
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        fake_ = services.get();
        test::AddTarget(*fake_, kPid, "target", {test::Committed(kBase, 0x1000)});
        services_ = std::move(services);
    }

    int Run(const std::vector<std::string>& args) { return RunCli(args, out_, err_, false, std::move(services_)); }

    test::FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<test::FakeProcessServices> services_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(CliFakeTest, AWriteWithARefusedByteFailsNamingTheFirstRefusedAddress)
{
    const struct {
        const char* name;
        std::vector<Address> refused;
        int status;
        std::string named;
    } cases[] = {
        {"every byte written", {}, 0, ""},
        {"a middle byte refused, the last written", {kBase + 2, kBase + 3}, 1, "000000010002"},
        {"the first byte refused", {kBase}, 1, "000000010000"},
        {"the last byte refused", {kBase + 4}, 1, "000000010004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own services, because RunCli takes ownership of the ones it is
        // given.
        auto services = std::make_unique<test::FakeProcessServices>();
        auto& process = test::AddTarget(*services, kPid, "target", {test::Committed(kBase, 0x1000)});
        process.writeFailures.insert(c.refused.begin(), c.refused.end());
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunCli({"write", std::to_string(kPid), "10000", "0102030405"}, out, err, false, std::move(services)),
                  c.status);
        if (c.status == 0) {
            EXPECT_TRUE(err.str().empty()) << err.str();
        } else {
            EXPECT_EQ(Lines(err.str()), 1u) << err.str();
            EXPECT_NE(err.str().find("write at " + c.named + " failed"), std::string::npos) << err.str();
        }
    }
}

TEST_F(CliFakeTest, ListEscapesNamesThatWouldDriveTheTerminal)
{
    const struct {
        ProcessId id;
        const char* path;
    } named[] = {{77, "/bin/\x1b[2J\x1b[31mred\xff\xfe"},
                 {78, "/bin/line\nbreak"},
                 {79,
                  "/bin/\xc2\x9b"
                  "csi"},
                 {80, "/bin/日本語"}};
    for (const auto& n : named) {
        test::FakeModule exe;
        exe.handle = exe.start = 0x400000;
        exe.size = 0x1000;
        exe.path = n.path;
        // Names are shown without the /bin/ of the path, as the expected lines below show.
        fake_->AddProcess(n.id, n.path).modules = {exe};
    }
    ASSERT_EQ(Run({"list"}), 0) << err_.str();
    const std::string out = out_.str();
    EXPECT_FALSE(HasControlByteBesidesNewline(out)) << out;
    // Each byte that is not valid, harmless text is written as \x with two upper-case hex digits.
    // Valid UTF-8 such as 日本語 is kept unchanged.
    EXPECT_NE(out.find("77 \\x1B[2J\\x1B[31mred\\xFF\\xFE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("78 line\\x0Abreak\n"), std::string::npos) << out;
    // A well-formed two-byte sequence can still be escaped, as here, where both of its bytes come
    // out in the \x form.
    EXPECT_NE(out.find("79 \\xC2\\x9Bcsi\n"), std::string::npos) << out;
    EXPECT_NE(out.find("80 日本語\n"), std::string::npos) << out;
}

TEST(TerminalText, EscapesWhatCouldDriveATerminalAndKeepsValidText)
{
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "kx_fixture", "kx_fixture"},
        {"escape and DEL", "a\x1b[0m\x7f", "a\\x1B[0m\\x7F"},
        {"NUL and newline", std::string("a\0b\n", 4), "a\\x00b\\x0A"},
        {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"C1 control", "\xc2\x85", "\\xC2\\x85"},
        {"lone continuation", "\x80", "\\x80"},
        {"truncated sequence", "\xe6\x97", "\\xE6\\x97"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeTerminalText(c.in), c.out);
    }
    // ShownArgument keeps an argument of up to kMaxShownArgument bytes unchanged. A longer one is
    // cut to kMaxShownArgument bytes followed by "...".
    EXPECT_EQ(ShownArgument(std::string(kMaxShownArgument, 'x')), std::string(kMaxShownArgument, 'x'));
    EXPECT_EQ(ShownArgument(std::string(kMaxShownArgument + 1, 'x')), std::string(kMaxShownArgument, 'x') + "...");
}

}  // namespace
}  // namespace kx
