// The link's transports and its defences, each against a floor in the same run:
// - `kestrelux-cli --remote ... read` of 64 MiB and 256 MiB regions against the local
//   `kestrelux-cli read` of the same region, both to /dev/null, with the remote tool's peak
//   memory (it writes the region as it arrives, a few windows at a time);
// - a small request (a process name) and a read of a 64 MiB region again over a Unix-domain
//   socket and over ssh (a stand-in that runs the far end here, on a socket pair, as ssh's pipes
//   carry it) against the same over TCP loopback;
// - a served peer's server memory while the peer sends 2,000 process-list requests (264 KB
//   answers: 528 MB unanswered) and reads nothing, against the bound on what waits for a peer.
// The counters "ratio" are the figures to watch.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ChildProgram.h"
#include "NetBenchSupport.h"
#include "document/Descriptions.h"
#include "net/NetStream.h"
#include "net/Wire.h"
#include "support/FixtureProcess.h"
#include "support/StandInSsh.h"
#include "support/TempDir.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using bench::LinkedViewer;
using bench::RunAgainstFloor;
using bench::ServeProcess;

constexpr Address kMiB = Address{1} << 20;

void BM_RemoteCliReadVsLocalCliRead(benchmark::State& state)
{
    const Address size = static_cast<Address>(state.range(0)) * kMiB;
    test::FixtureProcess fixture(600);
    if (!fixture.Ready()) return state.SkipWithError("no fixture");
    const Address region = fixture.Big(size);
    if (region == 0) return state.SkipWithError("fixture did not map the region");
    ServeProcess server;
    const std::string pid = std::to_string(fixture.Pid());
    const std::string at = FormatAddress(region, 12);
    const std::vector<std::string> remote = {KX_CLI_PATH, "--remote", "127.0.0.1:" + std::to_string(server.Port()),
                                             "read", pid, at};
    const std::vector<std::string> local = {KX_CLI_PATH, "read", pid, at};
    const UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    RunAgainstFloor(
        state, [&] { return bench::RunChild(remote, devNull.Get()).ok; },
        [&] { return bench::RunChild(local, devNull.Get()).ok; }, "remote_ms", "local_ms", 1e3);
    state.counters["remote_peak_rss_mib"] = bench::PeakMiB(remote, devNull.Get());
    state.counters["local_peak_rss_mib"] = bench::PeakMiB(local, devNull.Get());
}
BENCHMARK(BM_RemoteCliReadVsLocalCliRead)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A viewer over TCP and one over the transport named by the benchmark's argument (0: a Unix
// socket, 1: ssh), both linked to a server of this machine.
struct Transports {
    test::FixtureProcess fixture{600};
    test::TempDir dir{"kx-bench"};
    ServeProcess tcpServer;
    std::unique_ptr<ServeProcess> unixServer;
    std::unique_ptr<CKestreluxDoc> tcp;
    std::unique_ptr<CKestreluxDoc> other;

    const char* Prepare(int kind)
    {
        if (!fixture.Ready() || dir.Path().empty()) return "no fixture";
        tcp = LinkedViewer(tcpServer.Port());
        if (kind == 0) {
            const std::string path = dir.Path() + "/kx.sock";
            unixServer = std::make_unique<ServeProcess>(std::vector<std::string>{"--unix", path});
            other = LinkedViewer("unix:" + path);
        } else {
            DocLinkOptions options;
            options.client.sshProgram = test::WriteStandInSsh(dir.Path());
            other = LinkedViewer(std::string("ssh://localhost") + KX_CLI_PATH, ServerPort, options);
        }
        if (!tcp || !other) return "a link did not stand";
        if (tcp->RemoteSource().SelectProcess(fixture.Pid()) != 1 ||
            other->RemoteSource().SelectProcess(fixture.Pid()) != 1) {
            return "a remote map failed";
        }
        return nullptr;
    }
};

const char* TransportName(int kind)
{
    return kind == 0 ? "unix_us" : "ssh_us";
}

void BM_TransportNameVsTcp(benchmark::State& state)
{
    Transports t;
    if (const char* missing = t.Prepare(static_cast<int>(state.range(0)))) return state.SkipWithError(missing);
    std::string name;
    const ProcessId pid = t.fixture.Pid();
    RunAgainstFloor(
        state, [&] { return t.other->CurrentSource().GetProcessName(pid, name) == 1; },
        [&] { return t.tcp->CurrentSource().GetProcessName(pid, name) == 1; }, TransportName(static_cast<int>(state.range(0))),
        "tcp_us", 1e6);
}
BENCHMARK(BM_TransportNameVsTcp)->Arg(0)->Arg(1)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TransportRead64MiBVsTcp(benchmark::State& state)
{
    Transports t;
    if (const char* missing = t.Prepare(static_cast<int>(state.range(0)))) return state.SkipWithError(missing);
    const Address region = t.fixture.Big(64 * kMiB);
    if (region == 0) return state.SkipWithError("fixture did not map the region");
    // The window read twice first: both ends hold its storage, as when the user reads again.
    for (auto* doc : {t.tcp.get(), t.other.get()}) {
        for (int i = 0; i < 2; ++i) {
            if (doc->ReadDumpWindow(region) != 1) return state.SkipWithError("a remote read failed");
        }
    }
    RunAgainstFloor(
        state, [&] { return t.other->ReadDumpWindow(region) == 1; }, [&] { return t.tcp->ReadDumpWindow(region) == 1; },
        state.range(0) == 0 ? "unix_ms" : "ssh_ms", "tcp_ms", 1e3);
}
BENCHMARK(BM_TransportRead64MiBVsTcp)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A peer that sends 2,000 list requests and reads nothing: the server's memory grows by what may
// wait for one peer (the send bound, plus the socket's buffers and the answer being made), not
// by the 528 MB of answers asked for.
void BM_ServerMemoryUnderUnreadRequests(benchmark::State& state)
{
    constexpr int kRequests = 2000;
    std::vector<std::uint8_t> flood;
    for (int i = 0; i < kRequests; ++i) {
        const auto length = wire::FrameLength(wire::kTypeSize);
        flood.insert(flood.end(), length.begin(), length.end());
        const auto body = wire::EncodeTypeOnly(MsgListProcesses);
        flood.insert(flood.end(), body.begin(), body.end());
    }
    double growth = 0;
    for (auto _ : state) {
        ServeProcess server;
        const std::uint64_t base = bench::StatusField(server.Pid(), "VmRSS:");
        UniqueFd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = ToSockaddr({0x7F000001, server.Port()});
        if (::connect(peer.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(peer.Get(), flood.data(), flood.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(flood.size())) {
            return state.SkipWithError("the flood could not be sent");
        }
        const auto t0 = bench::Clock::now();
        std::this_thread::sleep_for(3s);
        const std::uint64_t peak = bench::StatusField(server.Pid(), "VmHWM:");
        state.SetIterationTime(bench::Seconds(t0, bench::Clock::now()));
        growth = std::max(growth, peak > base ? static_cast<double>(peak - base) : 0.0);
    }
    constexpr double kRequested = static_cast<double>(kRequests) * static_cast<double>(wire::kProcessListSize);
    state.counters["server_growth_mib"] = growth / (1 << 20);
    state.counters["send_bound_mib"] = static_cast<double>(kSendBound) / (1 << 20);
    state.counters["asked_mib"] = kRequested / (1 << 20);
    state.counters["ratio"] = growth / static_cast<double>(kSendBound);
}
BENCHMARK(BM_ServerMemoryUnderUnreadRequests)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
