#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "support/FixtureProcess.h"
#include "support/LoopbackPeer.h"
#include "support/RunProgram.h"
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
        ASSERT_TRUE(fixture_.Ready()) << fixture_.Error();
        StartServer(false);
        viewer_ = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), Viewing());
        viewer_->SetLinkObserver(&observer_);
        Connect();
    }
    void TearDown() override
    {
        if (viewer_) viewer_->SetLinkObserver(nullptr);
    }
    void StartServer(bool readOnly)
    {
        server_.reset();
        server_ = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), Serving(readOnly));
        ASSERT_TRUE(server_->Serving());
    }
    void Connect()
    {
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
    const std::uint8_t* first = current.data();
    ASSERT_EQ(viewer_->ReadDumpWindow(big), 1);  // the previous image now holds the first read
    const Address changed = big + kSize - 3;     // in the last window
    const auto before = fixture_.Get(changed);
    ASSERT_TRUE(before);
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
    EXPECT_EQ(current.data()[kSize - 3], static_cast<std::uint8_t>(*before ^ 0x5A));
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
        const std::uint16_t value = static_cast<std::uint8_t>(*before ^ 0xFF);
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
        std::this_thread::sleep_for(30ms);
        exited = fixture_.Exit();
    });
    int failedAfterExit = 0;
    // Bounded by time, not count: reads are quick enough to run out before a loaded machine ends the target.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (failedAfterExit == 0 && std::chrono::steady_clock::now() < deadline) {
        const bool wasGone = exited.load();
        const int result = viewer_->ReadDumpWindow(rw);
        if (wasGone && result == 0) ++failedAfterExit;
    }
    ender.join();
    ASSERT_TRUE(exited.load());
    EXPECT_EQ(failedAfterExit, 1);
    EXPECT_EQ(viewer_->GetLinkStatus(), LinkUp);
    EXPECT_GT(viewer_->RefreshProcessList(), 0u) << "the link still answers";
    EXPECT_TRUE(observer_.Broken().empty());
}

TEST_F(Link, ServerEndingBreaksTheLinkOnceAndDisconnectReturnsToLocal)
{
    server_.reset();
    ASSERT_TRUE(WaitUntil([&] { return !observer_.Broken().empty(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(observer_.Broken(), std::vector<std::uint64_t>{viewer_->LinkNumber()});
    EXPECT_EQ(viewer_->GetLinkStatus(), LinkDown);
    EXPECT_FALSE(viewer_->IsLocalSource());
    EXPECT_FALSE(viewer_->IsSourceUsable());
    EXPECT_EQ(viewer_->LinkStatusText(), "未接続");
    viewer_->StopLink();
    viewer_->UseRemoteSource(false);
    EXPECT_TRUE(viewer_->IsSourceUsable());
    EXPECT_EQ(observer_.Broken().size(), 1u) << "a disconnect says nothing";
}

TEST_F(Link, StatusTextShowsTheHostAsTyped)
{
    EXPECT_EQ(viewer_->LinkStatusText(), "127.0.0.1");
    viewer_->StopLink();
    EXPECT_EQ(viewer_->LinkStatusText(), "未接続");
    EXPECT_TRUE(observer_.Broken().empty()) << "a stop says nothing";
}

// The real program: started, read from, stopped by its id.
class ServeProgram {
public:
    explicit ServeProgram(const std::vector<std::string>& args)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        UniqueFd readEnd(pipeFds[0]);
        UniqueFd writeEnd(pipeFds[1]);
        std::vector<std::string> all{KX_CLI_PATH, "serve"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, KX_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        writeEnd.Reset();
        out_ = std::move(readEnd);
    }
    ~ServeProgram() { Stop(SIGKILL); }
    // The first line it prints, within the wait.
    std::string FirstLine()
    {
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

private:
    pid_t pid_ = -1;
    UniqueFd out_;
};

TEST(ServeCommand, ListensSaysWhereServesRemoteCommandsAndStopsOnSigterm)
{
    test::FixtureProcess fixture;
    ASSERT_TRUE(fixture.Ready()) << fixture.Error();
    std::uint16_t port = 0;
    {
        test::RawListener probe;
        port = probe.Port();
    }
    ServeProgram serve({"--port", std::to_string(port)});
    ASSERT_EQ(serve.FirstLine(), "listening on 127.0.0.1:" + std::to_string(port));
    const std::string remote = "127.0.0.1:" + std::to_string(port);
    const std::string pid = std::to_string(fixture.Pid());
    const std::string address = "0x" + FormatAddress(fixture.Layout().high, 12);
    const std::vector<std::vector<std::string>> commands = {{"read", pid, address}, {"map", pid}};
    for (const auto& command : commands) {
        std::vector<std::string> viaLink{"--remote", remote};
        viaLink.insert(viaLink.end(), command.begin(), command.end());
        const auto local = test::RunProgram(KX_CLI_PATH, command);
        const auto linked = test::RunProgram(KX_CLI_PATH, viaLink);
        EXPECT_EQ(linked.exitCode, 0) << linked.err;
        EXPECT_EQ(linked.out, local.out) << command[0];
        EXPECT_FALSE(local.out.empty());
    }
    const auto gone = test::RunProgram(KX_CLI_PATH, {"--remote", remote, "map", "999999999"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

TEST(ServeCommand, PortInUseExitsOneWithTheReason)
{
    test::RawListener taken;
    const auto result = test::RunProgram(KX_CLI_PATH, {"serve", "--port", std::to_string(taken.Port())});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot listen on 127.0.0.1:" + std::to_string(taken.Port())), std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty());
}

}  // namespace
}  // namespace kx
