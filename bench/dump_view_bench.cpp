// A full repaint of the dump view widget's paint at 1920x1080 into an offscreen image, all
// columns, at 16 and 128 bytes per line: the engine's paint list computed and replayed as glyph
// runs. Measured interleaved in the same iterations against the raw floor: a replay of the same
// fills and glyph runs, recorded beforehand (each output's opaque box, boxes of one colour that
// touch merged, one glyph run per colour per row batch) with no list to compute and no layout
// to do. Counters: "repaint_us", "floor_us", "ratio" (expected near 1.1: the work beyond the
// drawing itself), and "list_us", the paint list's share.

#include <benchmark/benchmark.h>

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QString>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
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

// What the renderer hands the painter for one paint list: fills, then glyph runs, batch by batch.
struct Recording {
    struct Fill {
        QRect rect;
        QColor colour;
    };
    struct Batch {
        std::vector<Fill> fills;
        std::vector<std::pair<QColor, QGlyphRun>> runs;
    };
    std::vector<Batch> batches;
};

// Records the drawing of a list: per output its box (as the renderer measures it) in its
// background colour and its glyphs at their pen positions in its text colour, batched by row as
// the renderer batches them.
Recording Record(const PaintList& list, DumpRenderer& renderer, const QFont& font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    const qreal ascent = std::lround(QFontMetricsF(font).ascent());
    Recording recording;
    std::map<QRgb, std::pair<QList<quint32>, QList<QPointF>>> runs;
    std::vector<Recording::Fill> boxes;
    auto flush = [&] {
        Recording::Batch batch;
        for (std::size_t i = 0; i < boxes.size();) {
            QRect merged = boxes[i].rect;
            std::size_t j = i + 1;
            while (j < boxes.size() && boxes[j].colour == boxes[i].colour && boxes[j].rect.top() == merged.top() &&
                   boxes[j].rect.left() <= merged.right() + 1) {
                merged.setRight(std::max(merged.right(), boxes[j].rect.right()));
                ++j;
            }
            batch.fills.push_back({merged, boxes[i].colour});
            i = j;
        }
        for (auto& [colour, glyphs] : runs) {
            QGlyphRun run;
            run.setRawFont(raw);
            run.setGlyphIndexes(glyphs.first);
            run.setPositions(glyphs.second);
            batch.runs.emplace_back(QColor::fromRgb(colour), run);
        }
        recording.batches.push_back(std::move(batch));
        boxes.clear();
        runs.clear();
    };
    std::int32_t batchY = 0;
    std::int32_t batchRight = 0;
    bool open = false;
    for (const TextOutput& output : list.outputs) {
        const std::string_view text = list.Text(output);
        const QRect box = renderer.TextRect(output.x, output.y, text);
        if (open && (output.y != batchY || output.x < batchRight)) flush();
        open = true;
        batchY = output.y;
        batchRight = box.right() + 1;
        boxes.push_back({box, ToQColor(output.background)});
        const QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromStdString(Cp932ToUtf8(text)));
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        auto& run = runs[qRgb(output.text.r, output.text.g, output.text.b)];
        qreal x = output.x;
        for (qsizetype g = 0; g < glyphs.size(); ++g) {
            run.first.append(glyphs[g]);
            run.second.append(QPointF(x, output.y + ascent));
            x += advances[g].x();
        }
    }
    if (open) flush();
    return recording;
}

void Replay(QPainter& painter, const Recording& recording, const QRect& client, const QColor& window)
{
    painter.fillRect(client, window);
    for (const Recording::Batch& batch : recording.batches) {
        painter.setPen(Qt::NoPen);
        for (const Recording::Fill& fill : batch.fills) painter.fillRect(fill.rect, fill.colour);
        for (const auto& [colour, run] : batch.runs) {
            painter.setPen(colour);
            painter.drawGlyphRun(QPointF(0, 0), run);
        }
    }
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

    const QFont font = MakeGothicFont(10);
    DumpRenderer renderer(font);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    const QRect client(0, 0, kWidth, kHeight);
    const QColor window(Qt::white);

    PaintList list;
    PaintDump(view, in, list);
    const Recording recording = Record(list, renderer, font);

    std::int64_t round = 0;
    double repaintSeconds = 0;
    double floorSeconds = 0;
    double listSeconds = 0;
    auto repaint = [&] {
        const auto t0 = Clock::now();
        PaintDump(view, in, list);
        listSeconds += Seconds(t0, Clock::now());
        QPainter painter(&image);
        renderer.Draw(painter, list, client, window);
    };
    auto replay = [&] {
        QPainter painter(&image);
        Replay(painter, recording, client, window);
    };
    for (auto _ : st) {
        bench::TimeAgainstFloor(round, repaintSeconds, repaint, floorSeconds, replay);
        benchmark::DoNotOptimize(image.constBits());
    }
    const double n = static_cast<double>(st.iterations());
    bench::ReportAgainstFloor(st, n, "repaint_us", repaintSeconds, "floor_us", floorSeconds, 1e6);
    st.counters["list_us"] = listSeconds / n * 1e6;
    st.counters["outputs"] = static_cast<double>(list.outputs.size());
    st.counters["batches"] = static_cast<double>(recording.batches.size());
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
