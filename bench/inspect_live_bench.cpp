// The live view and the inspector against their floors, measured in the same run:
// - a local live tick on a 64 MiB fixture window with 40 rows on screen (read the rows and one
//   screen around them, age them, compute the paint) against a raw process_vm_readv of the same
//   rows plus the paint of the same view; the whole window read again (what a refresh costs) is
//   reported beside it, and the first tick on a new window (cold: it takes a previous image);
// - a remote live tick (the ranged read over a loopback link to a server in this process, then
//   the same ageing) against one raw loopback round trip of the same bytes whose far end reads
//   them from the process as the server does;
// - the inspector's rows on a cursor move in a process of 20,000 mappings, beside the paint of
//   the view it stands next to.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "document/KestreluxDoc.h"
#include "dumpview/DumpPaint.h"
#include "inspect/Inspector.h"
#include "inspect/LiveView.h"
#include "net/RangeReadWire.h"
#include "platform/ProcfsProcessServices.h"
#include "platform/Socket.h"
#include "LiveBenchSupport.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;
using namespace std::chrono_literals;

using bench::kLiveWindow;
using bench::LiveWindow;

void BM_LiveTickVsRawReadAndPaint(benchmark::State& state)
{
    CKestreluxDoc doc;
    LiveWindow w;
    if (const char* missing = w.Open(doc)) return state.SkipWithError(missing);
    DumpBuffer& dump = doc.CurrentSource().dump;
    const ProcessId pid = w.fixture.Pid();
    const std::unique_ptr<RangeReader> reader = doc.LocalSource().OpenRangeReaderFor(pid);
    if (!reader) return state.SkipWithError("no reader");
    LiveView live;
    PaintInputs aged = w.in;
    aged.ages = &live.Ages();
    const LiveRange range = PlanLiveRead(w.view, kLiveWindow);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length));
    std::vector<std::uint8_t> floorBytes(bytes.size());
    PaintList list;
    PaintList floorList;
    ViewState floorView = w.view;

    // The first tick of a new window: no previous image yet.
    auto tick = [&] {
        const LiveRange r = PlanLiveRead(w.view, dump.current.length());
        bool ok = reader->Read(w.region + r.start, std::span(bytes.data(), r.length)) &&
                  live.Apply(dump, r.start, std::span(bytes.data(), r.length));
        PaintDump(w.view, aged, list);
        benchmark::DoNotOptimize(list.outputs.data());
        return ok;
    };
    const auto c0 = Clock::now();
    if (!tick()) return state.SkipWithError("the first tick failed");
    const double coldSeconds = Seconds(c0, Clock::now());
    // The ticks after it finish the previous image a step each; the warm tick comes after that.
    int buildTicks = 0;
    if (!w.Warm(*reader, live, dump, buildTicks)) return state.SkipWithError("a tick failed");

    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        bench::TimeAgainstFloor(
            round, pathSeconds, [&] { ok &= tick(); }, floorSeconds,
            [&] {
                ok &= ReadProcessVm(pid, w.region + range.start, floorBytes.data(), floorBytes.size());
                PaintDump(floorView, w.in, floorList);
                benchmark::DoNotOptimize(floorList.outputs.data());
            });
    }
    if (!ok || list.outputs.size() != floorList.outputs.size()) return state.SkipWithError("the tick failed");
    const double n = static_cast<double>(state.iterations());
    bench::ReportAgainstFloor(state, n, "tick_us", pathSeconds, "floor_us", floorSeconds, 1e6);
    // What the user's refresh costs instead: the whole window read again.
    const auto r0 = Clock::now();
    if (doc.ReadDumpWindow(w.region) != 1) return state.SkipWithError("the refresh failed");
    const double refreshSeconds = Seconds(r0, Clock::now());
    state.counters["cold_tick_us"] = coldSeconds * 1e6;
    state.counters["ticks_to_previous"] = buildTicks + 1;
    state.counters["refresh_us"] = refreshSeconds * 1e6;
    state.counters["refresh_per_tick"] = pathSeconds > 0 ? refreshSeconds / (pathSeconds / n) : 0;
    state.counters["rows_read"] = static_cast<double>(range.length / w.view.bytesPerLine);
}
BENCHMARK(BM_LiveTickVsRawReadAndPaint)->Unit(benchmark::kMicrosecond)->Iterations(3000);

// The least a ranged read over TCP can cost: the request's frame out, and back the frames of the
// same bytes, which the far end (a thread, as the in-process server's connection is) reads from
// the process for each request.
class RawRangeLink {
public:
    RawRangeLink(ProcessId pid, Address address, std::uint32_t length) : length_(length)
    {
        std::string error;
        const UniqueFd listener = ListenTcp({0x7F000001, 0}, error);
        const sockaddr_in to = ToSockaddr({0x7F000001, LocalEndpoint(listener.Get()).port});
        near_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        static_cast<void>(::setsockopt(near_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
        static_cast<void>(::connect(near_.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to));
        static_cast<void>(WaitReadable(listener.Get(), 5s));
        UniqueFd far(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        static_cast<void>(::setsockopt(far.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
        thread_ = std::thread([this, pid, address, far = std::move(far)] {
            std::vector<std::uint8_t> request(4 + wire::kReadRangeSize);
            std::vector<std::uint8_t> answer(AnswerSize());
            // Blocking sockets: a send queues all of it, a waiting receive takes all of it.
            while (::recv(far.Get(), request.data(), request.size(), MSG_WAITALL) ==
                   static_cast<ssize_t>(request.size())) {
                if (!ReadProcessVm(pid, address, answer.data() + 12, length_)) break;
                if (::send(far.Get(), answer.data(), answer.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(answer.size()))
                    break;
            }
        });
    }
    ~RawRangeLink()
    {
        ::shutdown(near_.Get(), SHUT_RDWR);
        thread_.join();
    }
    bool RoundTrip(std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& answer)
    {
        return ::send(near_.Get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(request.size()) &&
               ::recv(near_.Get(), answer.data(), answer.size(), MSG_WAITALL) == static_cast<ssize_t>(answer.size());
    }
    // Length, type and count before the bytes; the done frame after them.
    [[nodiscard]] std::size_t AnswerSize() const { return 12 + length_ + 12; }

private:
    std::uint32_t length_;
    UniqueFd near_;
    std::thread thread_;
};

void BM_RemoteLiveTickVsRawRoundTrip(benchmark::State& state)
{
    DocLinkOptions serving;
    serving.serve = ServeConfig{};
    serving.serve->port = 0;
    serving.log = [](const std::string&) {};
    CKestreluxDoc server(MakePlatformProcessServices(), serving);
    if (!server.Serving()) return state.SkipWithError("cannot serve");
    CKestreluxDoc viewer;
    viewer.ConnectLink("127.0.0.1", server.Server()->Port());
    viewer.UseRemoteSource(true);
    for (int i = 0; i < 2000 && !viewer.RemoteSource().PeerHas(peer_flag::kRangedRead); ++i)
        std::this_thread::sleep_for(5ms);
    if (!viewer.RemoteSource().PeerHas(peer_flag::kRangedRead)) return state.SkipWithError("no ranged read");
    LiveWindow w;
    if (const char* missing = w.Open(viewer)) return state.SkipWithError(missing);
    const std::unique_ptr<RangeReader> reader = viewer.CurrentSource().OpenRangeReader();
    DumpBuffer& dump = viewer.CurrentSource().dump;
    LiveView live;
    const LiveRange range = PlanLiveRead(w.view, kLiveWindow);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length));
    RawRangeLink raw(w.fixture.Pid(), w.region + range.start, static_cast<std::uint32_t>(range.length));
    std::vector<std::uint8_t> request(4 + wire::kReadRangeSize);
    std::vector<std::uint8_t> answer(raw.AnswerSize());
    int buildTicks = 0;
    if (!w.Warm(*reader, live, dump, buildTicks)) return state.SkipWithError("a read failed");

    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        bench::TimeAgainstFloor(
            round, pathSeconds,
            [&] { ok &= reader->Read(w.region + range.start, bytes) && live.Apply(dump, range.start, bytes); },
            floorSeconds, [&] { ok &= raw.RoundTrip(request, answer); });
    }
    if (!ok) return state.SkipWithError("a read failed");
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "tick_us", pathSeconds, "raw_us",
                              floorSeconds, 1e6);
    state.counters["bytes"] = static_cast<double>(range.length);
}
BENCHMARK(BM_RemoteLiveTickVsRawRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_InspectorRowsOnACursorMove(benchmark::State& state)
{
    // A large process: 20,000 mappings, 500 modules over the first of them.
    std::vector<RegionEntry> regions(20000);
    std::vector<ModuleEntry> modules(500);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        regions[i].baseAddress = 0x7F0000000000 + i * 0x3000;
        regions[i].size = 0x2000;
        regions[i].protect = region::kReadWrite;
    }
    for (std::size_t i = 0; i < modules.size(); ++i) {
        modules[i].start = regions[i * 8].baseAddress;
        modules[i].size = 0x8000;
        modules[i].path.Set("/usr/lib/x86_64-linux-gnu/libexample.so.1");
    }
    DumpBuffer dump;
    if (!bench::FillImages(dump)) return state.SkipWithError("cannot allocate the window");
    // Pointers into the mappings every eight bytes, so the pointer row searches the lists.
    for (Address at = 0; at + 8 <= bench::kWindow; at += 64) {
        const Address target = regions[(at / 64) % regions.size()].baseAddress + 0x10;
        std::memcpy(dump.current.mutableData() + at, &target, 8);
    }
    std::vector<InspectorRow> rows;
    InspectorInput input;
    input.regions = regions;
    input.modules = modules;
    Address cursor = 0;
    double updateSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        input.bytes = std::span(dump.current.data() + cursor, kInspectMaxBytes);
        InspectRows(input, rows);
        benchmark::DoNotOptimize(rows.data());
        updateSeconds += Seconds(t0, Clock::now());
        cursor = (cursor + 4104) % (bench::kWindow - kInspectMaxBytes);
    }
    // The paint of the 40-row view beside it.
    ViewState view;
    PaintInputs in;
    in.dump = &dump;
    in.visibleLines = bench::kLiveRows;
    in.addressDigits = 12;
    PaintList list;
    const int paints = 200;
    const auto p0 = Clock::now();
    for (int i = 0; i < paints; ++i) {
        in.v = static_cast<std::uint32_t>(i * 1000);
        PaintDump(view, in, list);
        benchmark::DoNotOptimize(list.outputs.data());
    }
    const double paintSeconds = Seconds(p0, Clock::now()) / paints;
    const double update = updateSeconds / static_cast<double>(state.iterations());
    state.counters["update_us"] = update * 1e6;
    state.counters["paint_us"] = paintSeconds * 1e6;
    state.counters["update_per_paint"] = paintSeconds > 0 ? update / paintSeconds : 0;
}
BENCHMARK(BM_InspectorRowsOnACursorMove)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
}  // namespace kx
