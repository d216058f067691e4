/*
 * Exercises the link between a viewer and a server in two ways. In-process, one document serves
 * over loopback and another views it; otherwise the command-line tool talks to a `serve` instance
 * started as a child. Each remote list, map, read, dump or streamed region is compared byte for
 * byte with the same request made locally against a fixture process. The Link fixture builds the
 * server, then the viewer, then connects; tests that restart the server call StartServer before
 * Connect. ServeProgram spawns the server with its standard output on a pipe, reads its "listening
 * on" line, and stops it by signal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "support/FixtureProcess.h"
#include "support/LoopbackPeer.h"
#include "support/LoopbackSshd.h"
#include "support/RunProgram.h"
#include "support/StandInSsh.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace kx {
namespace {

using namespace std::chrono_literals;

// Records what the document tells its frame.
class RecordingObserver : public LinkObserver {
public:
    void StepLinkProgress(bool /*done*/) override {}
    void OnRemoteWait(bool /*waiting*/) override {}
    void OnLinkBroken(std::uint64_t link) override
    {
        // The lock is shared with Broken, which returns a copy so a test can poll the list with
        // WaitUntil while notifications may still arrive.
        const std::lock_guard guard(lock_);
        broken_.push_back(link);
    }
    std::vector<std::uint64_t> Broken()
    {
        const std::lock_guard guard(lock_);
        return broken_;
    }

private:
    std::mutex lock_;
    std::vector<std::uint64_t> broken_;
};

using test::WaitUntil;

DocLinkOptions Serving(bool readOnly = false)
{
    DocLinkOptions link;
    ServeConfig config;
    // Port 0 lets the system pick a free port, which the viewer reads back through
    // Server()->Port(). The log sink drops every message.
    config.port = 0;
    config.readOnly = readOnly;
    link.serve = config;
    link.serverStopWait = 2s;
    link.log = [](const std::string&) {};
    return link;
}

DocLinkOptions Viewing()
{
    DocLinkOptions link;
    link.remoteTimings.tryPeriod = 20ms;  // a time-out in 2 s, a read's in 6 s
    return link;
}

// Two documents in one process: one serves, the other views it over loopback.
class Link : public testing::Test {
protected:
    void SetUp() override
    {
        // The server must exist before Connect, which reads its port. The observer is set before
        // connecting so that no break notification is missed.
        ASSERT_TRUE(fixture_.Ready()) << fixture_.Error();
        StartServer(false);
        viewer_ = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), Viewing());
        viewer_->SetLinkObserver(&observer_);
        Connect();
    }
    void TearDown() override
    {
        // observer_ is declared after viewer_, so it is destroyed before it. Clearing the observer
        // here keeps the viewer from reporting to a destroyed object while it shuts down.
        if (viewer_) viewer_->SetLinkObserver(nullptr);
    }
    void StartServer(bool readOnly)
    {
        // The old server is destroyed before the new one is built, so at most one server runs, and
        // the viewer's earlier link breaks.
        server_.reset();
        server_ = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), Serving(readOnly));
        ASSERT_TRUE(server_->Serving());
    }
    void Connect()
    {
        // Stopping first lets Connect run again after a server restart. It then waits for the link
        // to come up and for the wide acknowledgement, both of which arrive after ConnectLink
        // returns.
        viewer_->StopLink();
        ASSERT_EQ(viewer_->ConnectLink("127.0.0.1", server_->Server()->Port()), 1);
        viewer_->UseRemoteSource(true);
        ASSERT_TRUE(WaitUntil([&] { return viewer_->GetLinkStatus() == LinkUp; }));
        ASSERT_TRUE(WaitUntil([&] { return viewer_->RemoteSource().IsWide(); }));
    }

    test::FixtureProcess fixture_;
    std::unique_ptr<CKestreluxDoc> server_;
    std::unique_ptr<CKestreluxDoc> viewer_;
    RecordingObserver observer_;
};

TEST_F(Link, RemoteListMapAndReadOfTheFixtureEqualTheLocalOnes)
{
    ASSERT_GT(viewer_->RefreshProcessList(), 0u);
    // `remote` is bound once and read again after SelectOrRefreshProcess, so the test relies on
    // CurrentSource returning the same remote source object throughout.
    const auto& remote = viewer_->CurrentSource();
    const auto found = std::find_if(remote.processes.begin(), remote.processes.end(),
                                    [&](const ProcessEntry& e) { return e.processId == fixture_.Pid(); });
    ASSERT_NE(found, remote.processes.end());
    EXPECT_EQ(std::string(found->name.View()), "kx_fixture");

    CKestreluxDoc local(MakePlatformProcessServices());
    ASSERT_EQ(local.SelectOrRefreshProcess(fixture_.Pid()), 1);
    ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    ASSERT_EQ(remote.regionCount(), local.CurrentSource().regionCount());
    ASSERT_EQ(remote.moduleCount(), local.CurrentSource().moduleCount());
    // Regions are compared index by index, so the remote map must list them in the local order.
    for (std::size_t i = 0; i < remote.regions.size(); ++i) {
        EXPECT_EQ(remote.regions[i].baseAddress, local.CurrentSource().regions[i].baseAddress) << i;
        EXPECT_EQ(remote.regions[i].size, local.CurrentSource().regions[i].size) << i;
    }
    const Address high = fixture_.Layout().high;  // above 4 GiB: only the wide requests reach it
    ASSERT_EQ(viewer_->ReadDumpWindow(high), 1);
    ASSERT_EQ(local.ReadDumpWindow(high), 1);
    const DumpImage& got = remote.dump.current;
    const DumpImage& want = local.CurrentSource().dump.current;
    ASSERT_EQ(got.length(), want.length());
    EXPECT_TRUE(std::equal(got.data(), got.data() + got.length(), want.data()));
}

// A large region arrives through the placed path: straight into the image's storage, which a
// read of the same window again reuses rather than allocating anew.
TEST_F(Link, ReadingALargeWindowAgainLandsInTheStorageAlreadyHeldWithTheNewBytes)
{
    constexpr Address kSize = Address{3} << 20;  // several of the server's windows
    const Address big = fixture_.Big(kSize);
    ASSERT_NE(big, 0u);
    ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    const DumpImage& current = viewer_->CurrentSource().dump.current;
    ASSERT_EQ(viewer_->ReadDumpWindow(big), 1);
    // Trace of the storage: the first read fills storage A as current. The second moves A to
    // previous and fills B. The third takes A back as current, which is why its data pointer must
    // equal `first`.
    const std::uint8_t* first = current.data();
    ASSERT_EQ(viewer_->ReadDumpWindow(big), 1);  // the previous image now holds the first read
    const Address changed = big + kSize - 3;     // in the last window
    const auto before = fixture_.Get(changed);
    ASSERT_TRUE(before);
    // Flipping a byte between the second and third reads proves the reused storage received fresh
    // bytes rather than keeping the first read's. The byte lies in the last window, so a transfer
    // that stopped early would miss it.
    ASSERT_TRUE(fixture_.Set(changed, static_cast<std::uint8_t>(*before ^ 0x5A)));
    ASSERT_EQ(viewer_->ReadDumpWindow(big), 1);
    EXPECT_EQ(current.data(), first) << "the third read reuses the first read's storage";

    CKestreluxDoc local(MakePlatformProcessServices());
    ASSERT_EQ(local.SelectOrRefreshProcess(fixture_.Pid()), 1);
    ASSERT_EQ(local.ReadDumpWindow(big), 1);
    const DumpImage& want = local.CurrentSource().dump.current;
    // The kernel may have merged the mapping with a neighbour: the window is the whole region.
    ASSERT_GE(want.length(), kSize);
    ASSERT_EQ(current.length(), want.length());
    EXPECT_TRUE(std::equal(current.data(), current.data() + current.length(), want.data()));
    // kSize - 3 is the offset of `changed` from `big`; the length check above lets the window
    // reach past kSize.
    EXPECT_EQ(current.data()[kSize - 3], static_cast<std::uint8_t>(*before ^ 0x5A));
}

// A streamed region of several windows goes to its receiver part by part, each part handed to
// it once, never after the call returned. A receiver that says stop gets nothing more and the
// link serves the next read; one slower than the whole patience is still waited for.
TEST_F(Link, AStreamedRegionReachesItsReceiverWholeStopsWhenToldAndOutwaitsASlowOne)
{
    constexpr Address kSize = Address{3} << 20;  // several parts
    const Address big = fixture_.Big(kSize);
    ASSERT_NE(big, 0u);
    ASSERT_TRUE(fixture_.Scramble(big));
    CKestreluxDoc local(MakePlatformProcessServices());
    ASSERT_EQ(local.SelectOrRefreshProcess(fixture_.Pid()), 1);
    ASSERT_EQ(local.ReadDumpWindow(big), 1);
    const DumpImage& want = local.CurrentSource().dump.current;
    ASSERT_GE(want.length(), kSize);
    RemoteMemorySource& remote = viewer_->RemoteSource();

    struct Case {
        const char* name;
        int stopAtCall;                        // the call that returns false; 0: none
        std::chrono::milliseconds firstDelay;  // how long the first call takes
    };
    // The viewer gives up after 20 ms x 300 of silence; the slow case takes longer than a
    // patience of 20 ms x 2 on its first part.
    for (const Case& c : {Case{"whole", 0, 0ms}, Case{"stopped at the second part", 2, 0ms},
                          Case{"slower than the patience", 0, 300ms}}) {
        SCOPED_TRACE(c.name);
        // The slow case gives up after 20 ms x 2 = 40 ms, less than its 300 ms first call. The
        // other cases keep 20 ms x 300 = 6 s of silence.
        remote.SetTimings(c.firstDelay > 0ms ? RemoteTimings{20ms, 2, 2} : RemoteTimings{20ms, 100, 300});
        std::vector<std::uint8_t> got;
        int calls = 0;
        std::atomic<bool> returned{false};
        const auto end = remote.StreamRegion(fixture_.Pid(), big, [&](const std::uint8_t* bytes, std::size_t size) {
            // `returned` is set only once StreamRegion has returned, so any call after that trips
            // this check.
            EXPECT_FALSE(returned.load()) << "a part after the call returned";
            if (++calls == 1) std::this_thread::sleep_for(c.firstDelay);
            // On the stop call the part is not appended, so `got` and end.delivered count only the
            // parts accepted before it.
            if (calls == c.stopAtCall) {
                // Meanwhile the next part arrives, and would be handed over at once after a stop.
                std::this_thread::sleep_for(100ms);
                return false;
            }
            got.insert(got.end(), bytes, bytes + size);
            return true;
        });
        returned = true;
        EXPECT_EQ(remote.LastOutcome(), RemoteOutcome::Answered) << remote.OutcomeText(remote.LastOutcome());
        EXPECT_EQ(end.delivered, got.size());
        ASSERT_LE(got.size(), want.length());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.data())) << "the bytes are not the region's, in order";
        if (c.stopAtCall != 0) {
            EXPECT_TRUE(end.stopped);
            EXPECT_EQ(calls, c.stopAtCall) << "the receiver was called after it said stop";
            EXPECT_GT(got.size(), 0u);
            EXPECT_LT(got.size(), want.length());
        } else {
            EXPECT_FALSE(end.stopped);
            EXPECT_EQ(end.result, 1);
            EXPECT_EQ(got.size(), want.length());
            // A 3 MiB region spans several of the server's windows, so a whole read in two calls
            // or fewer means parts were merged.
            EXPECT_GT(calls, 2) << "the region came in fewer parts than it has windows";
        }
        // The link is fine for the next request.
        remote.SetTimings(RemoteTimings{20ms, 100, 300});
        // After each case the default timings are restored, and a select and a read must succeed.
        // This shows a stop or a slow receiver left the link ready for the next request.
        ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
        EXPECT_EQ(viewer_->ReadDumpWindow(fixture_.Layout().rw), 1);
    }
}

TEST_F(Link, WritesGoThroughUnlessTheServerIsReadOnly)
{
    const Address at = fixture_.Layout().rw + 5;
    for (const bool readOnly : {false, true}) {
        StartServer(readOnly);
        Connect();
        ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
        const auto before = fixture_.Get(at);
        ASSERT_TRUE(before);
        // The value is the current byte with every bit flipped, so a write that goes through
        // always changes it. It is widened to the uint16_t that WriteValues takes.
        const std::uint16_t value = static_cast<std::uint8_t>(*before ^ 0xFF);
        // A read-only server refuses: WriteValues returns 0 and the byte stays as it was.
        EXPECT_EQ(viewer_->WriteValues(at, std::span(&value, 1)), readOnly ? 0 : 1);
        EXPECT_EQ(fixture_.Get(at), readOnly ? *before : static_cast<std::uint8_t>(value)) << readOnly;
    }
}

TEST_F(Link, TargetExitingDuringRemoteReadsFailsThemAndKeepsTheLink)
{
    ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    const Address rw = fixture_.Layout().rw;
    std::atomic<bool> exited{false};
    std::thread ender([&] {
        // The target exits about 30 ms in, while the loop below reads as fast as it can.
        std::this_thread::sleep_for(30ms);
        exited = fixture_.Exit();
    });
    int failedAfterExit = 0;
    // Bounded by time, not count: reads are quick enough to run out before a loaded machine ends the target.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (failedAfterExit == 0 && std::chrono::steady_clock::now() < deadline) {
        // Sampled before the read, so a failure counts only if Exit had already returned before
        // the read began. A read that races the exit may fail without counting.
        const bool wasGone = exited.load();
        const int result = viewer_->ReadDumpWindow(rw);
        if (wasGone && result == 0) ++failedAfterExit;
    }
    ender.join();
    ASSERT_TRUE(exited.load());
    // The loop stops at the first counted failure, so 1 means it came before the deadline; 0 would
    // mean reads kept succeeding after the exit.
    EXPECT_EQ(failedAfterExit, 1);
    EXPECT_EQ(viewer_->GetLinkStatus(), LinkUp);
    EXPECT_GT(viewer_->RefreshProcessList(), 0u) << "the link still answers";
    // A failed read of a target that has gone is not a broken link, so no notification may arrive.
    EXPECT_TRUE(observer_.Broken().empty());
}

TEST_F(Link, ServerEndingBreaksTheLinkOnceAndDisconnectReturnsToLocal)
{
    server_.reset();
    ASSERT_TRUE(WaitUntil([&] { return !observer_.Broken().empty(); }));
    // The pause gives any duplicate notification time to arrive before the list is checked for
    // exactly one entry.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(observer_.Broken(), std::vector<std::uint64_t>{viewer_->LinkNumber()});
    EXPECT_EQ(viewer_->GetLinkStatus(), LinkDown);
    // After the break the viewer still uses its remote source. That source stays unusable until
    // the link is stopped and the local source is chosen.
    EXPECT_FALSE(viewer_->IsLocalSource());
    EXPECT_FALSE(viewer_->IsSourceUsable());
    // The same text a stop shows, as StatusTextShowsTheHostAsTyped checks.
    EXPECT_EQ(viewer_->LinkStatusText(), "未接続");
    viewer_->StopLink();
    viewer_->UseRemoteSource(false);
    EXPECT_TRUE(viewer_->IsSourceUsable());
    EXPECT_EQ(observer_.Broken().size(), 1u) << "a disconnect says nothing";
}

TEST_F(Link, ABrokenLinkEndsTheWindowAndKeepsTheDigitsOfTheDataShown)
{
    ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    const Address high = fixture_.Layout().high;
    ASSERT_EQ(viewer_->ReadDumpWindow(high), 1);
    ASSERT_EQ(viewer_->CurrentSource().AddressDigits(), 12);
    // While the link stands there is no window to end, so this returns false.
    EXPECT_FALSE(viewer_->EndWindowOfBrokenLink()) << "the link stands";
    server_.reset();
    ASSERT_TRUE(WaitUntil([&] { return !observer_.Broken().empty(); }));
    // The break clears the wide flag, but the digit count follows the addresses of the map still
    // shown, not the link.
    EXPECT_FALSE(viewer_->RemoteSource().IsWide());
    // The map still shown has 64-bit addresses: its digits stay.
    EXPECT_EQ(viewer_->CurrentSource().AddressDigits(), 12);
    EXPECT_TRUE(viewer_->EndWindowOfBrokenLink());
    // Ending the window empties the image and clears the shown address; a second call then finds
    // nothing to end.
    EXPECT_EQ(viewer_->CurrentSource().dump.current.length(), 0u);
    EXPECT_EQ(viewer_->DumpAddress(), kNoAddress);
    EXPECT_FALSE(viewer_->EndWindowOfBrokenLink()) << "a window ends once";
}

TEST_F(Link, AfterANewLinkTheSameRegionIsANewWindowWithNothingOfTheOldLink)
{
    ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    const Address rw = fixture_.Layout().rw;
    ASSERT_EQ(viewer_->ReadDumpWindow(rw), 1);
    const auto before = fixture_.Get(rw);
    ASSERT_TRUE(before);
    ASSERT_TRUE(fixture_.Set(rw, static_cast<std::uint8_t>(*before ^ 0xFF)));
    // The byte was flipped before the restart, so the read on the new link must show the new
    // value. The new link starts with no map and no image.
    StartServer(false);
    Connect();
    EXPECT_EQ(viewer_->CurrentSource().regionCount(), 0u) << "the earlier link's map is still shown";
    EXPECT_EQ(viewer_->CurrentSource().dump.current.length(), 0u);
    ASSERT_EQ(viewer_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    ASSERT_EQ(viewer_->ReadDumpWindow(rw), 1);
    const MemorySource& source = viewer_->CurrentSource();
    // `previous` stays empty after the first read on the new link, so that window is never
    // compared with bytes from the old link.
    EXPECT_EQ(source.dump.previous.length(), 0u) << "bytes of the earlier link are compared as the previous read";
    EXPECT_EQ(source.dump.current.data()[0], static_cast<std::uint8_t>(*before ^ 0xFF));
}

TEST_F(Link, StatusTextShowsTheHostAsTyped)
{
    // The status shows the host string passed to ConnectLink, without the port.
    EXPECT_EQ(viewer_->LinkStatusText(), "127.0.0.1");
    viewer_->StopLink();
    EXPECT_EQ(viewer_->LinkStatusText(), "未接続");
    EXPECT_TRUE(observer_.Broken().empty()) << "a stop says nothing";
}

// The real program: started, read from, stopped by its id.
class ServeProgram {
public:
    // kestrelux-cli serve ARGS; or, with `shell`, /bin/sh -c SHELL kestrelux-cli serve ARGS (the
    // command sees the program as "$0" and the rest as "$@").
    explicit ServeProgram(const std::vector<std::string>& args, const std::string& shell = {})
    {
        int pipeFds[2];
        // O_CLOEXEC keeps both pipe ends out of the child. The dup2 action below gives it a copy
        // on standard output, and that copy does not carry the flag.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        UniqueFd readEnd(pipeFds[0]);
        UniqueFd writeEnd(pipeFds[1]);
        std::vector<std::string> all{KX_CLI_PATH, "serve"};
        // With a shell, sh -c runs `shell` with the program path as $0 and "serve" plus the
        // arguments as $1 onward.
        if (!shell.empty()) all.insert(all.begin(), {"/bin/sh", "-c", shell});
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // On a failed spawn pid_ is set to -1, so Stop and the destructor do nothing.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end, so FirstLine sees end of file as soon as the child
        // exits instead of waiting out kWait.
        writeEnd.Reset();
        out_ = std::move(readEnd);
    }
    // After a successful Stop, pid_ is -1 and this does nothing; otherwise the child is killed so
    // no server outlives its test.
    ~ServeProgram() { Stop(SIGKILL); }
    // The first line it prints, within the wait.
    std::string FirstLine()
    {
        // Reading one byte at a time stops exactly at the newline. The line comes back short or
        // empty if nothing arrives within the wait or the pipe closes first.
        std::string line;
        char c = 0;
        while (WaitReadable(out_.Get(), test::kWait) && ::read(out_.Get(), &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Sends the signal and returns the exit status (-1 when it did not exit in time).
    int Stop(int signal)
    {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        int status = 0;
        // Polls up to 500 x 10 ms = 5 s for the exit. A child ended by a signal also yields -1,
        // since only a normal exit gives a status.
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        static_cast<void>(::waitpid(pid_, &status, 0));
        pid_ = -1;
        return -1;
    }

    [[nodiscard]] pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    UniqueFd out_;
};

// Clock ticks of CPU the process has used (user and system).
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last ')'. An unreadable file has none and gives -1.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Skipping the ')' and the space that follows leaves the state field first, which is field 3
    // of /proc/<pid>/stat.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks; the loop counts from 3 so `i`
    // matches those field numbers.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

std::uint16_t FreePort()
{
    // The probe is gone once this returns, and the port it was given is handed to the program to
    // bind.
    test::RawListener probe;
    return probe.Port();
}

TEST(ServeCommand, ListensSaysWhereServesRemoteCommandsAndStopsOnSigterm)
{
    test::FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    std::uint16_t port = 0;
    {
        // The same probe as FreePort, written inline.
        test::RawListener probe;
        port = probe.Port();
    }
    ServeProgram serve({"--port", std::to_string(port)});
    ASSERT_EQ(serve.FirstLine(), "listening on 127.0.0.1:" + std::to_string(port));
    const std::string remote = "127.0.0.1:" + std::to_string(port);
    const std::string pid = std::to_string(fixture.Pid());
    const std::string address = "0x" + FormatAddress(fixture.Layout().high, 12);
    // The addresses are the fixture's high region, written with 0x and 12 digits.
    const std::vector<std::vector<std::string>> commands = {{"read", pid, address}, {"map", pid}, {"dump", pid, address}};
    for (const auto& command : commands) {
        std::vector<std::string> viaLink{"--remote", remote};
        viaLink.insert(viaLink.end(), command.begin(), command.end());
        const auto local = test::RunProgram(KX_CLI_PATH, command);
        const auto linked = test::RunProgram(KX_CLI_PATH, viaLink);
        EXPECT_EQ(linked.exitCode, 0) << linked.err;
        // The linked output must equal the local one exactly. The local one is also checked
        // non-empty, so two empty outputs cannot pass.
        EXPECT_EQ(linked.out, local.out) << command[0];
        EXPECT_FALSE(local.out.empty());
    }
    // A pid that matches no process must make the linked map fail with status 1.
    const auto gone = test::RunProgram(KX_CLI_PATH, {"--remote", remote, "map", "999999999"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

TEST(ServeCommand, RunningOutOfDescriptorsNeitherSpinsNorStopsServingOnceTheyAreBack)
{
    const std::uint16_t port = FreePort();
    // The shell lowers the descriptor limit to 32 and then execs the program in its own place, so
    // serve.Pid() is the server itself.
    ServeProgram serve({"--port", std::to_string(port)}, "ulimit -n 32 && exec \"$0\" \"$@\"");
    ASSERT_EQ(serve.FirstLine(), "listening on 127.0.0.1:" + std::to_string(port));
    {
        // Far more peers than descriptors.
        std::vector<test::RawPeer> flood(80);
        for (auto& peer : flood) ASSERT_TRUE(peer.Connect(port));
        // The pause lets the server accept until it runs out of descriptors; its CPU use is then
        // measured over one second.
        std::this_thread::sleep_for(300ms);
        const long before = CpuTicks(serve.Pid());
        std::this_thread::sleep_for(1s);
        const long used = CpuTicks(serve.Pid()) - before;
        // The limit is a quarter of the tick rate, that is under 0.25 s of CPU in that second; at
        // 100 ticks a second that is under 25 ticks.
        EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 4) << "the accept thread spins while descriptors are short";
    }
    // The peers have gone: a new one is served.
    ASSERT_TRUE(WaitUntil([&] {
        // The flood was destroyed at the end of the block above. A fresh connection must now get a
        // keep-alive back for its keep-alive, retried until it does.
        test::RawPeer peer;
        test::Bytes answer;
        return peer.Connect(port) && peer.Send(test::Framed(test::Words({MsgKeepAlive}))) &&
               peer.ReceiveFrame(answer, 500ms) && answer == test::Words({MsgKeepAlive});
    }));
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

TEST(ServeCommand, ServesOnAUnixSocketThatOnlyItsUserReaches)
{
    test::FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    test::TempDir dir("kx-link");
    const std::string path = dir.Path() + "/kx.sock";
    ServeProgram serve({"--unix", path});
    ASSERT_EQ(serve.FirstLine(), "listening on " + path);
    struct stat info{};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    // Only the owner may read and write the socket file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string pid = std::to_string(fixture.Pid());
    const std::string address = "0x" + FormatAddress(fixture.Layout().high, 12);
    const auto local = test::RunProgram(KX_CLI_PATH, {"read", pid, address});
    const auto linked = test::RunProgram(KX_CLI_PATH, {"--remote", "unix:" + path, "read", pid, address});
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_EQ(linked.out, local.out);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
    // The server must remove its socket file when it stops.
    EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the socket file stays after the server";
}

std::string ReadAll(const std::string& path)
{
    // A missing file reads as empty.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The viewer opens the fixture over its link and reads the window at its high region: the bytes
// are those a document here reads.
void ExpectTheSameWindowAsHere(CKestreluxDoc& viewer, const test::FixtureProcess& fixture)
{
    // ASSERT in a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop their test too.
    ASSERT_EQ(viewer.SelectOrRefreshProcess(fixture.Pid()), 1);
    const Address high = fixture.Layout().high;
    ASSERT_EQ(viewer.ReadDumpWindow(high), 1);
    CKestreluxDoc local(MakePlatformProcessServices());
    ASSERT_EQ(local.SelectOrRefreshProcess(fixture.Pid()), 1);
    ASSERT_EQ(local.ReadDumpWindow(high), 1);
    const DumpImage& got = viewer.CurrentSource().dump.current;
    const DumpImage& want = local.CurrentSource().dump.current;
    ASSERT_EQ(got.length(), want.length());
    EXPECT_TRUE(std::equal(got.data(), got.data() + got.length(), want.data()));
}

TEST(SshLink, TheDocumentViewsThroughAnInstanceStartedBySsh)
{
    test::FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    test::TempDir dir("kx-link");
    DocLinkOptions link = Viewing();
    link.client.sshProgram = test::WriteStandInSsh(dir.Path());
    CKestreluxDoc viewer(MakePlatformProcessServices(), link);
    ASSERT_EQ(viewer.ConnectLink(std::string("ssh://me@localhost:2222") + KX_CLI_PATH), 1);
    viewer.UseRemoteSource(true);
    ASSERT_TRUE(WaitUntil([&] { return viewer.RemoteSource().IsWide(); })) << "no wide acknowledgement came";
    EXPECT_EQ(viewer.LinkStatusText(), std::string("ssh://me@localhost:2222") + KX_CLI_PATH);
    // Expected arguments: no terminal, batch mode, then the port and user@host from the URL. The
    // far program's path follows, with serve --stdio after it.
    EXPECT_EQ(ReadAll(dir.Path() + "/argv"), std::string("-T\n-o\nBatchMode=yes\n-p\n2222\nme@localhost\n") +
                                                 KX_CLI_PATH + "\nserve\n--stdio\n");
    ASSERT_NO_FATAL_FAILURE(ExpectTheSameWindowAsHere(viewer, fixture));
    // The far instance ends with the link, and so does its ssh.
    viewer.StopLink();
    EXPECT_EQ(viewer.GetLinkStatus(), LinkDown);
}

TEST(SshLink, TheToolReadsThroughSshAsItReadsHere)
{
    test::FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    test::TempDir dir("kx-link");
    static_cast<void>(test::WriteStandInSsh(dir.Path()));
    const std::string pid = std::to_string(fixture.Pid());
    const std::string address = "0x" + FormatAddress(fixture.Layout().high, 12);
    const auto local = test::RunProgram(KX_CLI_PATH, {"read", pid, address});
    const auto linked = test::RunProgram(
        "/bin/sh", {"-c", "PATH=\"$1:$PATH\" exec \"$0\" --remote \"ssh://localhost$0\" read \"$2\" \"$3\"", KX_CLI_PATH,
                    dir.Path(), pid, address});
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_EQ(linked.out, local.out);
    EXPECT_FALSE(local.out.empty());
}

// A region of several windows read by the tool over each transport to each kind of output. A
// pipe, a file and a file opened to append (which cannot take bytes straight from the link) get
// the bytes a read here writes; an output that takes nothing fails the read.
TEST(LinkedTool, ReadsALargeRegionToEveryKindOfOutputAsItReadsHere)
{
    test::FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    constexpr Address kSize = Address{3} << 20;
    const Address big = fixture.Big(kSize);
    ASSERT_NE(big, 0u);
    ASSERT_TRUE(fixture.Scramble(big));
    test::TempDir dir("kx-link");
    static_cast<void>(test::WriteStandInSsh(dir.Path()));
    const std::uint16_t port = FreePort();
    ServeProgram tcp({"--port", std::to_string(port)});
    ASSERT_EQ(tcp.FirstLine(), "listening on 127.0.0.1:" + std::to_string(port));
    const std::string socketPath = dir.Path() + "/kx.sock";
    ServeProgram local({"--unix", socketPath});
    ASSERT_EQ(local.FirstLine(), "listening on " + socketPath);
    const std::string pid = std::to_string(fixture.Pid());
    const std::string address = FormatAddress(big, 12);
    const auto here = test::RunProgram(KX_CLI_PATH, {"read", pid, address});
    ASSERT_EQ(here.exitCode, 0) << here.err;
    // The local read is the reference, at least kSize bytes long because the region may have
    // merged with a neighbour.
    ASSERT_GE(here.out.size(), kSize);
    const std::string file = dir.Path() + "/out.bin";

    struct Output {
        const char* name;
        const char* redirect;  // of the tool's standard output; none: a pipe
        const char* before;    // what the file held before
        bool fails;
    };
    for (const std::string& target : {"127.0.0.1:" + std::to_string(port), "unix:" + socketPath,
                                      std::string("ssh://localhost") + KX_CLI_PATH}) {
        for (const Output& o : {Output{"a pipe", "", "", false}, Output{"a file", " >\"$4\"", "old", false},
                                Output{"a file opened to append", " >>\"$4\"", "old", false},
                                Output{"a device that takes nothing", " >/dev/full", "", true}}) {
            SCOPED_TRACE(target + " to " + o.name);
            {
                // The file is reset to `before` each time, so the append case can expect the old
                // bytes followed by the read.
                std::ofstream(file, std::ios::binary | std::ios::trunc) << o.before;
            }
            const auto run = test::RunProgram(
                "/bin/sh",
                {"-c", std::string("PATH=\"$1:$PATH\" exec \"$0\" --remote \"$5\" read \"$2\" \"$3\"") + o.redirect,
                 KX_CLI_PATH, dir.Path(), pid, address, file, target});
            if (o.fails) {
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_NE(run.err.find("cannot write the output"), std::string::npos) << run.err;
                continue;
            }
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const bool toFile = *o.redirect != '\0';
            const std::string got = toFile ? ReadAll(file) : run.out;
            // Only the append case keeps `before` ahead of the read's bytes; the truncating
            // redirect starts from an empty file.
            const std::string want = (std::string_view(o.redirect).starts_with(" >>") ? o.before : "") + here.out;
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "the bytes differ from a read here";
        }
    }
    // A reader that leaves part-way: with SIGPIPE ignored (as its parent may leave it), the read
    // fails with the reason after the bytes that reader took.
    const auto cut = test::RunProgram(
        "/bin/sh", {"-c",
                    "trap '' PIPE; { \"$0\" --remote \"$1\" read \"$2\" \"$3\"; echo $? >\"$4\"; } | head -c 100",
                    KX_CLI_PATH, "127.0.0.1:" + std::to_string(port), pid, address, file});
    EXPECT_EQ(cut.out, here.out.substr(0, 100));
    EXPECT_EQ(ReadAll(file), "1\n");
    EXPECT_NE(cut.err.find("cannot write the output"), std::string::npos) << cut.err;
}

// The same links through a real OpenSSH server on loopback: its own start-up of the far command,
// its pipes and its way of ending a session.
class RealSsh : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without openssh-server the tests are skipped rather than failed.
        if (!test::LoopbackSshd::Installed()) GTEST_SKIP() << "openssh-server is not installed (tools/setup.sh)";
        sshd_ = std::make_unique<test::LoopbackSshd>();
        ASSERT_TRUE(sshd_->Ready()) << sshd_->Error();
        ASSERT_TRUE(fixture_.Ready()) << fixture_.Error();
    }
    // The tool run with the test's ssh first on its PATH.
    test::ProgramResult Tool(const std::string& url, const std::vector<std::string>& command)
    {
        // $1 and $2 are saved as d and u and then shifted off, leaving the command in "$@"; $0 is
        // the tool.
        std::vector<std::string> args{"-c", "d=\"$1\"; u=\"$2\"; shift 2; PATH=\"$d:$PATH\" exec \"$0\" --remote \"$u\" \"$@\"",
                                      KX_CLI_PATH, sshd_->Dir(), url};
        args.insert(args.end(), command.begin(), command.end());
        return test::RunProgram("/bin/sh", args, 60s);
    }

    std::unique_ptr<test::LoopbackSshd> sshd_;
    test::FixtureProcess fixture_;
};

TEST_F(RealSsh, TheToolReadsThroughSshdAsItReadsHere)
{
    const std::string pid = std::to_string(fixture_.Pid());
    const std::string address = "0x" + FormatAddress(fixture_.Layout().high, 12);
    const auto local = test::RunProgram(KX_CLI_PATH, {"read", pid, address});
    const auto linked = Tool(sshd_->Url(sshd_->User(), KX_CLI_PATH), {"read", pid, address});
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_FALSE(local.out.empty());
    EXPECT_EQ(linked.out, local.out);
}

TEST_F(RealSsh, ARefusedLoginOrAMissingFarProgramFailsWithSshsReason)
{
    struct Case {
        const char* what;
        std::string user;
        std::string path;
        const char* reason;  // what ssh or the far shell said, passed on to the user
    };
    // No key is authorised for another user; the far program's path names nothing.
    const Case cases[] = {
        {"another user", sshd_->User() == "nobody" ? "root" : "nobody", KX_CLI_PATH, "Permission denied"},
        {"no far program", sshd_->User(), sshd_->Dir() + "/no-such-kestrelux", "No such file"},
    };
    const std::string pid = std::to_string(fixture_.Pid());
    const std::string address = "0x" + FormatAddress(fixture_.Layout().high, 12);
    for (const Case& c : cases) {
        const std::string url = sshd_->Url(c.user, c.path);
        const auto linked = Tool(url, {"read", pid, address});
        EXPECT_EQ(linked.exitCode, 1) << c.what << ": " << linked.err;
        EXPECT_TRUE(linked.out.empty()) << c.what;
        // Both texts must appear: ssh's own reason passed through, and the tool's line naming the
        // URL.
        EXPECT_NE(linked.err.find(c.reason), std::string::npos) << c.what << ": " << linked.err;
        EXPECT_NE(linked.err.find(url + ": the link ended before the far instance answered"), std::string::npos)
            << c.what << ": " << linked.err;
    }
}

TEST_F(RealSsh, TheDocumentViewsThroughSshdAndItsSessionEndsWithTheLink)
{
    DocLinkOptions link = Viewing();
    link.client.sshProgram = sshd_->SshProgram();
    CKestreluxDoc viewer(MakePlatformProcessServices(), link);
    ASSERT_EQ(viewer.ConnectLink(sshd_->Url(sshd_->User(), KX_CLI_PATH)), 1);
    viewer.UseRemoteSource(true);
    // The 30 s allows for sshd starting the far command.
    ASSERT_TRUE(WaitUntil([&] { return viewer.RemoteSource().IsWide(); }, 30s)) << "no wide acknowledgement came";
    ASSERT_NO_FATAL_FAILURE(ExpectTheSameWindowAsHere(viewer, fixture_));
    // sshd notes the session's end in its log once the far instance has gone with the link.
    viewer.StopLink();
    EXPECT_EQ(viewer.GetLinkStatus(), LinkDown);
    // Polled for up to 30 s, since sshd may log the end after the link is already down.
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(sshd_->Dir() + "/sshd.log").find("Disconnected from user") != std::string::npos; },
                          30s))
        << ReadAll(sshd_->Dir() + "/sshd.log");
}

TEST(ServeCommand, StdioGoesOnlyWithReadOnly)
{
    // Each flag gets the value "1". These usage errors exit with 2, unlike the runtime failures
    // elsewhere, which exit with 1.
    for (const char* other : {"--port", "--unix", "--listen"}) {
        const auto result = test::RunProgram(KX_CLI_PATH, {"serve", "--stdio", other, "1"});
        EXPECT_EQ(result.exitCode, 2) << other;
        EXPECT_NE(result.err.find("--stdio goes only with --read-only"), std::string::npos) << result.err;
    }
}

TEST(ServeCommand, PortInUseExitsOneWithTheReason)
{
    // The listener holds the port for the whole run, so serve cannot bind it.
    test::RawListener taken;
    const auto result = test::RunProgram(KX_CLI_PATH, {"serve", "--port", std::to_string(taken.Port())});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot listen on 127.0.0.1:" + std::to_string(taken.Port())), std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty());
}

}  // namespace
}  // namespace kx
