// A live tick of the dump view as the window does it, against its floor, in the same run: a 64 MiB
// fixture window, 40 rows on screen at 16 bytes per line, all columns. The tick reads the rows and
// one screen around them, ages them, computes the paint list and replays it into an offscreen
// image; the floor is one raw process_vm_readv of the same rows plus the replay of the same paint
// list. Counters: "tick_us", "floor_us", "ratio" (the live view's own work beyond reading and
// drawing), and "refresh_us", the whole window read again as the user's refresh does it.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "document/KestreluxDoc.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/qt/DumpRenderer.h"
#include "inspect/LiveView.h"
#include "platform/ProcfsProcessServices.h"
#include "LiveBenchSupport.h"
#include "ui/qt/Fonts.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kWidth = 1280;

void BM_LiveTickVsRawReadAndReplay(benchmark::State& state)
{
    CKestreluxDoc doc;
    bench::LiveWindow w;
    if (const char* missing = w.Open(doc)) return state.SkipWithError(missing);
    DumpBuffer& dump = doc.CurrentSource().dump;
    LiveView live;
    PaintInputs aged = w.in;
    aged.ages = &live.Ages();
    PaintList list;
    PaintDump(w.view, aged, list);
    const std::unique_ptr<RangeReader> reader = doc.LocalSource().OpenRangeReaderFor(w.fixture.Pid());
    const LiveRange range = PlanLiveRead(w.view, bench::kLiveWindow);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length));
    std::vector<std::uint8_t> floorBytes(bytes.size());
    int ticks = 0;
    if (!w.Warm(*reader, live, dump, ticks)) return state.SkipWithError("a read failed");
    const QFont font = MakeGothicFont(10);
    DumpRenderer renderer(font);
    QImage image(kWidth, w.in.clipHeight, QImage::Format_RGB32);
    const QColor window(Qt::white);
    PaintList replayed = list;

    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        bench::TimeAgainstFloor(
            round, pathSeconds,
            [&] {
                const LiveRange r = PlanLiveRead(w.view, dump.current.length());
                ok &= reader->Read(w.region + r.start, std::span(bytes.data(), r.length)) &&
                      live.Apply(dump, r.start, std::span(bytes.data(), r.length));
                PaintDump(w.view, aged, list);
                QPainter painter(&image);
                renderer.Draw(painter, list, image.rect(), window);
            },
            floorSeconds,
            [&] {
                ok &= ReadProcessVm(w.fixture.Pid(), w.region + range.start, floorBytes.data(), floorBytes.size());
                QPainter painter(&image);
                renderer.Draw(painter, replayed, image.rect(), window);
            });
    }
    if (!ok || list.outputs.size() != replayed.outputs.size()) return state.SkipWithError("a tick failed");
    bench::ReportAgainstFloor(state, static_cast<double>(state.iterations()), "tick_us", pathSeconds, "floor_us",
                              floorSeconds, 1e6);
    const auto r0 = Clock::now();
    if (doc.ReadDumpWindow(w.region) != 1) return state.SkipWithError("the refresh failed");
    state.counters["refresh_us"] = Seconds(r0, Clock::now()) * 1e6;
}
BENCHMARK(BM_LiveTickVsRawReadAndReplay)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
}  // namespace kx

int main(int argc, char** argv)
{
    // Offscreen: the replay draws into an image, no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    kx::RegisterFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
