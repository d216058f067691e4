// The link against its raw floors, measured in the same run and interleaved iteration by
// iteration. The server is a separate `kestrelux-cli serve` process, as a peer machine's would be.
// - a small request (a process name: 8 bytes out, 264 back) against a raw loopback round trip of
//   the same sizes between two plain blocking sockets, whose far end finds the name as the
//   server does;
// - a remote read of a 64 MiB fixture region against one raw process_vm_readv of it plus a raw
//   loopback transfer of 64 MiB, with the server's peak memory growth during the reads as a
//   multiple of the region: read again (storage held on both sides) and a new window's first
//   read (the receiving ends take fresh memory);
// - a remote memory map of the fixture grown to about 2000 mappings against the local map plus
//   one small round trip.
// The counters "ratio" are the figures to watch; "cold" rows are a fresh link's first request.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "NetBenchSupport.h"
#include "document/KestreluxDoc.h"
#include "memory/LocalMemorySource.h"
#include "platform/Allocator.h"
#include "platform/ProcMaps.h"
#include "platform/Socket.h"
#include "support/FixtureProcess.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;
using namespace std::chrono_literals;

// The viewing side keeps the desktop program's allocator policy, as the serving side does.
[[maybe_unused]] const bool kProgramAllocatorPolicy = KeepFreedMemoryForReuse();

constexpr Address kBigRegion = Address{64} << 20;
constexpr std::size_t kNameRequest = 8;
constexpr std::size_t kNameReply = 264;

using bench::LinkedViewer;
using bench::RunAgainstFloor;
using bench::ServeProcess;
using bench::StatusField;

bool SendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Two connected blocking loopback sockets whose far end, for each request of `in` bytes, answers
// `out` bytes: the least a request over TCP can cost. The far end is a child process, as the
// server is, so the floor pays the same switches between processes; a thread serves where the
// floor's own set-up is timed (a fork would weigh on it).
class RawEcho {
public:
    enum class FarEnd { Process, Thread };
    // `work` runs on the far end before each answer: the serving side's own part of the result.
    RawEcho(std::size_t in, std::size_t out, std::function<void()> work = {}, FarEnd farEnd = FarEnd::Process)
        : in_(in), out_(out), work_(std::move(work))
    {
        std::string error;
        UniqueFd listener = ListenTcp({0x7F000001, 0}, error);
        const std::uint16_t port = LocalEndpoint(listener.Get()).port;
        near_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = ToSockaddr({0x7F000001, port});
        const int on = 1;
        static_cast<void>(::setsockopt(near_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
        static_cast<void>(::connect(near_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
        static_cast<void>(WaitReadable(listener.Get(), 5s));
        far_.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        static_cast<void>(::setsockopt(far_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
        if (farEnd == FarEnd::Thread) {
            thread_ = std::thread([this] { Serve(); });
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            near_.Reset();
            Serve();
            ::_exit(0);
        }
        far_.Reset();
    }
    ~RawEcho()
    {
        ::shutdown(near_.Get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (child_ > 0) {
            int status = 0;
            static_cast<void>(::waitpid(child_, &status, 0));
        }
    }
    bool RoundTrip(std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer)
    {
        return SendAll(near_.Get(), request.data(), in_) && ReceiveAll(near_.Get(), answer.data(), out_);
    }
    [[nodiscard]] int Near() const { return near_.Get(); }

private:
    // Answers until the near end closes.
    void Serve()
    {
        std::vector<std::uint8_t> request(in_), answer(out_, 0x5A);
        while (ReceiveAll(far_.Get(), request.data(), in_)) {
            if (work_) work_();
            if (!SendAll(far_.Get(), answer.data(), out_)) break;
        }
    }

    std::size_t in_;
    std::size_t out_;
    std::function<void()> work_;
    UniqueFd near_;
    UniqueFd far_;
    std::thread thread_;
    pid_t child_ = -1;
};

void BM_RemoteNameVsRawRoundTrip(benchmark::State& state)
{
    test::FixtureProcess fixture;
    ServeProcess server;
    const auto viewer = LinkedViewer(server.Port());
    if (!fixture.Ready() || !viewer) return state.SkipWithError("no fixture or no link");
    // The floor finds the name as the server does, then answers over a raw round trip.
    LocalMemorySource local(MakePlatformProcessServices());
    std::string localName;
    RawEcho raw(4 + kNameRequest, 4 + kNameReply,
                [&] { benchmark::DoNotOptimize(local.GetProcessNameOf(fixture.Pid(), localName)); });
    std::vector<std::uint8_t> request(4 + kNameRequest), answer(4 + kNameReply);
    std::string name;
    RunAgainstFloor(
        state, [&] { return viewer->CurrentSource().GetProcessName(fixture.Pid(), name) == 1; },
        [&] { return raw.RoundTrip(request, answer); }, "remote_us", "raw_us", 1e6);
}
BENCHMARK(BM_RemoteNameVsRawRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The first request of a fresh link, link set-up included, against a fresh raw connection's
// first round trip.
void BM_ColdLinkFirstNameVsRawConnectAndRoundTrip(benchmark::State& state)
{
    test::FixtureProcess fixture;
    ServeProcess server;
    if (!fixture.Ready()) return state.SkipWithError("no fixture");
    double pathSeconds = 0;
    double floorSeconds = 0;
    std::string name;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto viewer = std::make_unique<CKestreluxDoc>();
        viewer->ConnectLink("127.0.0.1", server.Port());
        viewer->UseRemoteSource(true);
        while (viewer->GetLinkStatus() != LinkUp) std::this_thread::sleep_for(50us);
        const bool ok = viewer->CurrentSource().GetProcessName(fixture.Pid(), name) == 1;
        const auto t1 = Clock::now();
        std::vector<std::uint8_t> request(4 + kNameRequest), answer(4 + kNameReply);
        const auto t2 = Clock::now();
        RawEcho raw(4 + kNameRequest, 4 + kNameReply, {}, RawEcho::FarEnd::Thread);
        const bool rawOk = raw.RoundTrip(request, answer);
        const auto t3 = Clock::now();
        if (!ok || !rawOk) return state.SkipWithError("a request failed");
        pathSeconds += Seconds(t0, t1);
        floorSeconds += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "remote_us", pathSeconds, "raw_us",
                              floorSeconds, 1e6);
}
BENCHMARK(BM_ColdLinkFirstNameVsRawConnectAndRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// What a remote read of the big region is measured in: the fixture, a server, a linked viewer
// that has selected the fixture, and the raw floor's far end.
struct BigReadSetup {
    test::FixtureProcess fixture;
    ServeProcess server;
    std::unique_ptr<CKestreluxDoc> viewer = LinkedViewer(server.Port());
    Address region = 0;
    RawEcho raw{4, kBigRegion};
    std::vector<std::uint8_t> request = std::vector<std::uint8_t>(4);
    std::vector<std::uint8_t> floorBuffer = std::vector<std::uint8_t>(kBigRegion, 1);  // touched once
    std::uint64_t serverBase = 0;

    // Empty when ready, else what is missing.
    const char* Prepare()
    {
        if (!fixture.Ready() || !viewer) return "no fixture or no link";
        region = fixture.Big(kBigRegion);
        if (region == 0) return "fixture did not map the region";
        if (viewer->RemoteSource().SelectProcess(fixture.Pid()) != 1) return "remote map failed";
        serverBase = StatusField(server.Pid(), "VmRSS:");
        return nullptr;
    }
    // One raw process_vm_readv of the region, as the server would do it whole.
    bool RawRead()
    {
        iovec local{floorBuffer.data(), kBigRegion};
        iovec far{reinterpret_cast<void*>(region), kBigRegion};
        return ::process_vm_readv(static_cast<pid_t>(fixture.Pid()), &local, 1, &far, 1, 0) ==
               static_cast<ssize_t>(kBigRegion);
    }
    void ReportServerPeak(benchmark::State& state) const
    {
        const std::uint64_t peak = StatusField(server.Pid(), "VmHWM:");
        state.counters["server_peak_growth_x_region"] =
            peak > serverBase ? static_cast<double>(peak - serverBase) / static_cast<double>(kBigRegion) : 0;
    }
};

// Reading the window again (the user's "read again"): the viewer holds the window's storage, as
// the floor holds its buffers.
void BM_RemoteRead64MiBVsRawReadAndTransfer(benchmark::State& state)
{
    BigReadSetup s;
    if (const char* missing = s.Prepare()) return state.SkipWithError(missing);
    std::vector<std::uint8_t> sink(kBigRegion, 1);  // touched once, as a warm reader's would be
    // Two reads before: the current and the previous image then both hold the window's storage.
    for (int i = 0; i < 2; ++i) {
        if (s.viewer->ReadDumpWindow(s.region) != 1) return state.SkipWithError("remote read failed");
    }
    RunAgainstFloor(
        state,
        [&] {
            return s.viewer->ReadDumpWindow(s.region) == 1 &&
                   s.viewer->CurrentSource().dump.current.length() == kBigRegion;
        },
        [&] { return s.RawRead() && s.raw.RoundTrip(s.request, sink); }, "remote_ms", "floor_ms", 1e3);
    s.ReportServerPeak(state);
}
BENCHMARK(BM_RemoteRead64MiBVsRawReadAndTransfer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The first read of a window: the viewer holds no storage for it, and neither does the floor's
// receiving end, which takes the bytes into memory it has just allocated.
void BM_RemoteRead64MiBNewWindowVsRawReadAndTransferIntoNewMemory(benchmark::State& state)
{
    BigReadSetup s;
    if (const char* missing = s.Prepare()) return state.SkipWithError(missing);
    MemorySource& remote = s.viewer->CurrentSource();
    RunAgainstFloor(
        state,
        [&] {
            remote.dump.current.Free();
            remote.dump.previous.Free();
            return remote.ReadRegion(s.region) == 1 && remote.dump.current.length() == kBigRegion;
        },
        [&] {
            const std::unique_ptr<std::uint8_t[]> sink(new (std::nothrow) std::uint8_t[kBigRegion]);
            if (!sink) return false;
            std::uint8_t* at = sink.get();
            return s.RawRead() && SendAll(s.raw.Near(), s.request.data(), 4) && ReceiveAll(s.raw.Near(), at, kBigRegion);
        },
        "remote_ms", "floor_ms", 1e3);
    s.ReportServerPeak(state);
}
BENCHMARK(BM_RemoteRead64MiBNewWindowVsRawReadAndTransferIntoNewMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_RemoteMapVsLocalMapAndRoundTrip(benchmark::State& state)
{
    test::FixtureProcess fixture(600);
    if (!fixture.Ready() || fixture.Grow(1950) == 0) return state.SkipWithError("fixture did not grow");
    ServeProcess server;
    const auto viewer = LinkedViewer(server.Port());
    if (!viewer) return state.SkipWithError("no link");
    RemoteMemorySource& remote = viewer->RemoteSource();
    LocalMemorySource local(MakePlatformProcessServices());
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    std::string name;
    RunAgainstFloor(
        state,
        [&] {
            remote.ClearMaps();
            return remote.SelectProcess(fixture.Pid()) == 1;
        },
        [&] {
            // The local map plus one round trip.
            return local.BuildMemoryMap(fixture.Pid(), regions, modules) == 1 &&
                   remote.GetProcessName(fixture.Pid(), name) == 1;
        },
        "remote_ms", "floor_ms", 1e3);
    state.counters["regions"] = static_cast<double>(remote.regions.size());
}
BENCHMARK(BM_RemoteMapVsLocalMapAndRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace kx
