// A full repaint of the dump view widget's paint at 1920x1080 into an offscreen image, all
// columns, at 16 and 128 bytes per line: the engine's paint list computed and replayed as glyph
// runs. Measured interleaved in the same iterations against the raw floor: the same texts drawn
// as one drawText per column run per row (address, hex, character, word, decimal), prepared
// beforehand. Counters: "repaint_us", "floor_us", "ratio", and for reference "per_cell_ratio",
// one drawText per output as the classic program drew them.

#include <benchmark/benchmark.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "dumpview/Cp932.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "dumpview/qt/DumpRenderer.h"
#include "memory/DumpBuffer.h"
#include "ui/qt/Fonts.h"

namespace kx {
namespace {

using bench::Clock;
using bench::FillImages;
using bench::kWindow;
using bench::Seconds;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct RunText {
    QPointF baseline;
    QString text;
    QColor colour;
};

// The paint list's texts regrouped into one string per column run per row.
std::vector<RunText> ColumnRuns(const PaintList& list, const DumpGeometry& g, qreal ascent)
{
    std::vector<RunText> runs;
    std::int32_t rowY = -1;
    int column = -1;
    for (const TextOutput& output : list.outputs) {
        const int kind = output.x < g.xHex     ? 0
                         : output.x < g.xChar  ? 1
                         : output.x == g.xChar ? 2
                         : output.x < g.xDec   ? 3
                                               : 4;
        const QString text = QString::fromStdString(Cp932ToUtf8(list.Text(output)));
        if (output.y == rowY && kind == column && !runs.empty()) {
            runs.back().text += QLatin1Char(' ') + text;
            continue;
        }
        rowY = output.y;
        column = kind;
        runs.push_back({QPointF(output.x, output.y + ascent), text, ToQColor(output.text)});
    }
    return runs;
}

void BM_DumpViewRepaint(benchmark::State& st)
{
    DumpBuffer dump;
    if (!FillImages(dump)) {
        st.SkipWithError("cannot allocate the window");
        return;
    }
    ViewState view;
    view.bytesPerLine = static_cast<std::uint32_t>(st.range(0));
    PaintInputs in;
    in.dump = &dump;
    in.dumpAddress = 0x7F0000001000;
    in.addressDigits = 12;
    in.v = static_cast<std::uint32_t>(kWindow / 2 / view.bytesPerLine);
    in.visibleLines = VisibleLinesFor(kHeight);
    const DumpGeometry geometry = ComputeDumpGeometry(view, in.addressDigits);

    const QFont font = MakeGothicFont(10);
    DumpRenderer renderer(font);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const QRect client(0, 0, kWidth, kHeight);
    const QColor window(Qt::white);

    PaintList list;
    PaintDump(view, in, list);
    const qreal ascent = QFontMetricsF(font).ascent();
    const std::vector<RunText> runs = ColumnRuns(list, geometry, ascent);
    std::vector<RunText> cells;
    for (const TextOutput& output : list.outputs) {
        cells.push_back({QPointF(output.x, output.y + ascent), QString::fromStdString(Cp932ToUtf8(list.Text(output))),
                         ToQColor(output.text)});
    }

    double repaintSeconds = 0;
    double listSeconds = 0;
    double floorSeconds = 0;
    double perCellSeconds = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        PaintDump(view, in, list);
        const auto tList = Clock::now();
        {
            QPainter painter(&image);
            renderer.Draw(painter, list, client, window);
        }
        const auto t1 = Clock::now();
        {
            QPainter painter(&image);
            painter.fillRect(client, window);
            painter.setFont(font);
            for (const RunText& run : runs) {
                painter.setPen(run.colour);
                painter.drawText(run.baseline, run.text);
            }
        }
        const auto t2 = Clock::now();
        {
            QPainter painter(&image);
            painter.fillRect(client, window);
            painter.setFont(font);
            for (const RunText& cell : cells) {
                painter.setPen(cell.colour);
                painter.drawText(cell.baseline, cell.text);
            }
        }
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(image.constBits());
        repaintSeconds += Seconds(t0, t1);
        listSeconds += Seconds(t0, tList);
        floorSeconds += Seconds(t1, t2);
        perCellSeconds += Seconds(t2, t3);
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["repaint_us"] = repaintSeconds / n * 1e6;
    st.counters["floor_us"] = floorSeconds / n * 1e6;
    // The paint list's share against replaying it: computing must stay the smaller part.
    st.counters["list_us"] = listSeconds / n * 1e6;
    st.counters["list_to_replay"] = repaintSeconds > listSeconds ? listSeconds / (repaintSeconds - listSeconds) : 0;
    st.counters["ratio"] = floorSeconds > 0 ? repaintSeconds / floorSeconds : 0;
    st.counters["per_cell_ratio"] = floorSeconds > 0 ? perCellSeconds / floorSeconds : 0;
    st.counters["outputs"] = static_cast<double>(list.outputs.size());
    st.counters["runs"] = static_cast<double>(runs.size());
}
BENCHMARK(BM_DumpViewRepaint)->ArgName("bytes_per_line")->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kx

int main(int argc, char** argv)
{
    // Offscreen unless told otherwise: the benchmark needs fonts, not a display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    kx::RegisterFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
