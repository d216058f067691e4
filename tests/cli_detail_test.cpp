// The command-line tool's Linux detail: list --all and --json with the reasons, seen as root, as
// root without CAP_SYS_PTRACE and as nobody; map's options; dump --encoding.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/CliText.h"
#include "support/FixtureProcess.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

namespace kx::test {
namespace {

// setpriv runs the tool under other ids or without a capability. Tests that need it skip where it
// is not there.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// The uid and gid that the child below takes, the same number that the --reuid=65534 and
// --regid=65534 arguments give to setpriv.
constexpr uid_t kNobody = 65534;

// Reads --json output as one JSON object per line, keyed by its "id". A line that is not JSON, or
// that has no id, throws and fails the test. If an id repeats, the later object replaces the
// earlier one.
std::map<ProcessId, nlohmann::json> ByPid(const std::string& out)
{
    std::map<ProcessId, nlohmann::json> objects;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto object = nlohmann::json::parse(line);
        const auto id = object.at("id").get<ProcessId>();
        objects[id] = std::move(object);
    }
    return objects;
}

// A child of this test that holds still until it is ended: as nobody, and optionally made
// undumpable by changing its ids (the kernel then hands its procfs files to root).
class Child {
public:
    // Two pipes are used. ready carries one byte from the child: 'y' once its ids are set, or at
    // once when asNobody is false. hold keeps the child blocked in read until the parent closes
    // its write end. O_CLOEXEC closes both pipes in any program the test later execs.
    explicit Child(bool asNobody)
    {
        int ready[2];
        // If a pipe cannot be made, the constructor returns with pid_ still -1, so Ok() is false
        // and the destructor waits for nothing.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(hold_[1]);
            bool ok = true;
            // The gid is changed before the uid, because once the uid is nobody the process may no
            // longer change its gid.
            if (asNobody)
                ok = ::setresgid(kNobody, kNobody, kNobody) == 0 && ::setresuid(kNobody, kNobody, kNobody) == 0;
            char byte = ok ? 'y' : 'n';
            (void)::write(ready[1], &byte, 1);
            // Ends when the test closes its end of the pipe (or after a minute, whatever happens).
            alarm(60);
            (void)::read(hold_[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        // ok_ needs fork to have succeeded and the child to have sent 'y'. If the child dies
        // before writing, read sees end of file, because the parent has already closed its own
        // write end, and ok_ stays false.
        char byte = 'n';
        ok_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    // Closing hold's write end makes the child's read return end of file, so the child exits and
    // waitpid reaps it. Without the close, the wait would last until the child's alarm fires.
    ~Child()
    {
        ::close(hold_[1]);
        if (pid_ > 0) {
            int status = 0;
            (void)::waitpid(pid_, &status, 0);
        }
    }
    [[nodiscard]] bool Ok() const { return ok_; }
    [[nodiscard]] ProcessId Pid() const { return static_cast<ProcessId>(pid_); }

private:
    pid_t pid_ = -1;
    int hold_[2] = {-1, -1};
    bool ok_ = false;
};

// True only for root with an executable setpriv, and only if nobody can actually run the tool's
// --version. That run fails when nobody cannot reach or execute kCliPath.
bool CanRunAsNobody()
{
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) return false;
    return RunProgram(kSetpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", kCliPath, "--version"}).exitCode ==
           0;
}

TEST(CliDetail, ListAllAndJsonShowTheFixtureAsOpenable)
{
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    const std::string pid = std::to_string(fixture.Pid());
    const auto all = RunProgram(kCliPath, {"list", "--all"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // The plain list puts "pid name" on a line of its own, so the match is bounded by a newline on
    // each side.
    EXPECT_NE(all.out.find("\n" + pid + " kx_fixture\n"), std::string::npos);
    const auto json = RunProgram(kCliPath, {"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto objects = ByPid(json.out);
    ASSERT_EQ(objects.count(fixture.Pid()), 1u);
    const auto& f = objects.at(fixture.Pid());
    EXPECT_EQ(f.at("name"), "kx_fixture");
    EXPECT_EQ(f.at("openable"), true);
    EXPECT_TRUE(f.at("reason").is_null());
    EXPECT_NE(f.at("command_line").get<std::string>().find("kx_fixture"), std::string::npos);
    EXPECT_FALSE(f.at("user").get<std::string>().empty());
    // Without --all, every listed process is openable.
    for (const auto& [id, object] : objects) EXPECT_EQ(object.at("openable"), true) << "without --all: " << id;

    // With --all, a kernel thread (where one is visible) is there with its reason.
    const auto every = ByPid(RunProgram(kCliPath, {"list", "--all", "--json"}).out);
    EXPECT_GE(every.size(), objects.size());
    for (const auto& [id, object] : every) {
        if (object.at("reason_code") != "kernel-thread") continue;
        EXPECT_EQ(object.at("openable"), false);
        EXPECT_EQ(object.at("reason"), "a kernel thread");
        EXPECT_TRUE(object.at("user").is_null());
        // The same kernel thread also appears in the plain --all output, under its pid.
        EXPECT_NE(all.out.find(std::to_string(id) + " "), std::string::npos);
        // One kernel thread is enough, so the test returns after the first. Where no kernel thread
        // is visible, the test passes without these checks.
        return;
    }
}

TEST(CliDetail, NobodyIsToldWhyRootsProcessesCannotBeOpened)
{
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root, setpriv, and a tree nobody may run the tool from";
    Child undumpable(true);
    ASSERT_TRUE(undumpable.Ok());
    const auto result =
        RunProgram(kSetpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", kCliPath, "list", "--all", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto objects = ByPid(result.out);
    // The test itself runs as root, so the listing made as nobody must report it as another user's
    // process.
    const ProcessId self = static_cast<ProcessId>(::getpid());
    ASSERT_EQ(objects.count(self), 1u) << "this test, a root process";
    EXPECT_EQ(objects.at(self).at("openable"), false);
    EXPECT_EQ(objects.at(self).at("reason_code"), "other-user");
    EXPECT_EQ(objects.at(self).at("reason"), "another user's process");
    EXPECT_EQ(objects.at(self).at("user"), "root");
    ASSERT_EQ(objects.count(undumpable.Pid()), 1u);
    EXPECT_EQ(objects.at(undumpable.Pid()).at("reason_code"), "not-dumpable")
        << "nobody's own process, undumpable since it changed its ids";

    // The plain form says the same in words.
    const auto text =
        RunProgram(kSetpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", kCliPath, "list", "--all"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("\n" + std::to_string(self) + " "), std::string::npos);
    EXPECT_NE(text.out.find(" (cannot open: another user's process)\n"), std::string::npos);
}

TEST(CliDetail, RootWithoutTheCapabilityIsToldSo)
{
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root, setpriv, and a tree nobody may run the tool from";
    Child nobodys(true);
    ASSERT_TRUE(nobodys.Ok());
    // The tool still runs as root, but with CAP_SYS_PTRACE taken out of its inheritable and
    // bounding sets. It then cannot open nobody's child, and the reason must name the missing
    // capability rather than the other user.
    const auto result = RunProgram(
        kSetpriv, {"--inh-caps=-sys_ptrace", "--bounding-set=-sys_ptrace", kCliPath, "list", "--all", "--json"});
    // A failure whose message mentions setpriv is taken as setpriv itself refusing to drop the
    // capability. The test then skips rather than fails.
    if (result.exitCode != 0 && result.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "setpriv cannot drop the capability here: " << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto objects = ByPid(result.out);
    ASSERT_EQ(objects.count(nobodys.Pid()), 1u);
    EXPECT_EQ(objects.at(nobodys.Pid()).at("reason_code"), "no-cap-sys-ptrace");
    EXPECT_EQ(objects.at(nobodys.Pid()).at("user"), "nobody");
}

TEST(CliDetail, BadOptionsAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {"list", "--everything"},
        {"list", "--all", "extra"},
        {"map", "--json"},
        {"map", "1", "--smaps"},
        {"map", "1", "--xml"},
        {"dump", "1", "1000", "--encoding", "latin1"},
        {"dump", "1", "1000", "--encoding"},
    };
    for (const auto& args : cases) {
        const auto result = RunProgram(kCliPath, args);
        // Status 2 marks a usage error. The tool must print nothing on standard output and exactly
        // one line on standard error.
        EXPECT_EQ(result.exitCode, 2) << args[1] << " " << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST(CliDetail, DumpShowsTheCharactersInTheEncodingAsked)
{
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    const Address rw = fixture.Layout().rw;
    // A first row ending in the first two bytes of あ, its last byte opening the second row.
    const std::string bytes = std::string("abcdefghijklmn\xE3\x81\x82", 17) + "opqrstuvwxyzABC";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_TRUE(fixture.Set(rw + i, static_cast<std::uint8_t>(bytes[i])));
    struct Case {
        const char* encoding;
        std::string first;
        std::string second;
    };
    // Dump rows hold 16 bytes, so あ's three bytes sit at 14, 15 and 16. In UTF-8, あ is drawn at 14
    // and the second row opens with a blank for its last byte. In ASCII, each of those three bytes
    // is a dot.
    const std::vector<Case> cases = {
        {"utf-8", "abcdefghijklmn\xE3\x81\x82", " opqrstuvwxyzABC"},
        {"ascii", "abcdefghijklmn..", ".opqrstuvwxyzABC"},
    };
    for (const Case& c : cases) {
        const auto result =
            RunProgram(kCliPath, {"dump", std::to_string(fixture.Pid()), Hex(rw), "--encoding", c.encoding});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::istringstream lines(result.out);
        std::string header;
        std::string first;
        std::string second;
        // The first output line is a header, so the rows compared are the next two.
        std::getline(lines, header);
        std::getline(lines, first);
        std::getline(lines, second);
        EXPECT_NE(first.find(c.first), std::string::npos) << c.encoding << ": " << first;
        EXPECT_NE(second.find(c.second), std::string::npos) << c.encoding << ": " << second;
    }
}

}  // namespace
}  // namespace kx::test
