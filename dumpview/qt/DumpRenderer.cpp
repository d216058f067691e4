/*
 * Replays a paint list with QPainter by turning each text output into raw-font glyph indexes and
 * positions, so a row is drawn as a few glyph runs rather than one shaped drawText per cell.
 * Glyphs are cached in three places: a 256-entry table for single code page 932 bytes, filled at
 * construction; a map for two-byte pairs; and a map for UTF-8 characters. The two maps fill on
 * first use. Draw gathers outputs into batches of one row. FlushBatch paints a batch's merged
 * background boxes first, then one glyph run per colour, then any outputs the raw font could not
 * show, through the ordinary text engine.
 */
#include "dumpview/qt/DumpRenderer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "dumpview/Cp932.h"

namespace kx {

namespace {

bool IsLeadByte(std::uint8_t b)
{
    // These are the lead bytes of a code page 932 two-byte character; Layout pairs such a byte
    // with the byte after it.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

QString FromCp932(std::string_view bytes)
{
    return QString::fromStdString(Cp932ToUtf8(bytes));
}

}  // namespace

DumpRenderer::DumpRenderer(const QFont& font) : font_(font), raw_(QRawFont::fromFont(font))
{
    const QFontMetricsF metrics(font_);
    ascent_ = static_cast<int>(std::lround(metrics.ascent()));
    lineHeight_ = static_cast<int>(std::lround(metrics.height()));
    // The substitute face is taller than the row pitch: a box of its full height would wipe the
    // top of the next row's digits when a single cell (the blink, a search hit) is drawn again.
    boxHeight_ = std::min(lineHeight_, kRowPitch);
    // Lead bytes and control bytes below 0x20 keep glyph index 0 in single_, so Layout sends any
    // output holding one to the text engine, including a lead byte left at the end of its text.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (IsLeadByte(byte) || b < 0x20) continue;
        const char c = static_cast<char>(byte);
        const QString text = FromCp932(std::string_view(&c, 1));
        const QList<quint32> indexes = raw_.glyphIndexesForString(text);
        // A byte that maps to more or fewer than one glyph, or to glyph 0, also stays at index 0.
        if (indexes.size() != 1 || indexes.front() == 0) continue;
        single_[byte] = {indexes.front(), metrics.horizontalAdvance(text)};
    }
    // Every Character-column position that LayoutGrid places is one cell_ wide.
    cell_ = metrics.horizontalAdvance(QLatin1Char(' '));
}

qreal DumpRenderer::LayoutGrid(std::string_view utf8, qreal x, qreal baseline, Run& run, QRgb colour)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    qreal right = x;
    qreal at = x;
    // Each character takes exactly one cell. With cell_ 8, "A B" puts A at x, nothing at x + 8 and
    // B at x + 16, and returns 24 when no glyph is wider than its cell.
    for (const char32_t c : text.toUcs4()) {
        if (c != U' ') {
            auto found = characters_.find(c);
            // Each character is looked up once. One the raw font lacks is cached with index 0, so
            // later outputs skip the lookup and go straight to the fallback.
            if (found == characters_.end()) {
                const QString one = QString::fromUcs4(&c, 1);
                const QList<quint32> indexes = raw_.glyphIndexesForString(one);
                Glyph glyph;
                if (indexes.size() == 1 && indexes.front() != 0)
                    glyph = {indexes.front(), QFontMetricsF(font_).horizontalAdvance(one)};
                found = characters_.emplace(c, glyph).first;
            }
            if (found->second.index != 0) {
                run.glyphs.append(found->second.index);
                run.positions.append(QPointF(at, baseline));
                right = std::max(right, at + found->second.advance);
            } else {
                // FlushBatch draws this later through the text engine, at this cell's position and
                // in the output's own colour.
                const QString one = QString::fromUcs4(&c, 1);
                fallbacks_.push_back({QPointF(at, baseline), one, colour});
                right = std::max(right, at + QFontMetricsF(font_).horizontalAdvance(one));
            }
        }
        at += cell_;
        // The width covers at least every cell passed, so trailing spaces still widen the
        // background box.
        right = std::max(right, at);
    }
    // The result is never negative, so Draw's fallback branch is never taken for UTF-8 outputs.
    return right - x;
}

const DumpRenderer::Glyph& DumpRenderer::PairGlyph(std::uint8_t lead, std::uint8_t trail)
{
    // The lead byte goes in the high half and the trail byte in the low half: 0x82 then 0xA0 gives
    // key 0x82A0.
    const auto key = static_cast<std::uint16_t>(lead << 8 | trail);
    if (const auto found = pairs_.find(key); found != pairs_.end()) return found->second;
    const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    const QString text = FromCp932(std::string_view(bytes, 2));
    const QList<quint32> indexes = raw_.glyphIndexesForString(text);
    Glyph glyph;
    // A pair that does not map to exactly one glyph keeps index 0, which makes Layout give up on
    // the whole output.
    if (indexes.size() == 1) glyph = {indexes.front(), QFontMetricsF(font_).horizontalAdvance(text)};
    return pairs_.emplace(key, glyph).first->second;
}

qreal DumpRenderer::Layout(std::string_view cp932, qreal x, qreal baseline, Run& run)
{
    const qreal start = x;
    // This count is kept so a failed layout can take back only this output's glyphs from a run it
    // shares with earlier outputs of the same colour.
    const std::size_t glyphsBefore = static_cast<std::size_t>(run.glyphs.size());
    for (std::size_t i = 0; i < cp932.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(cp932[i]);
        const Glyph* glyph = &single_[byte];
        // A lead byte consumes the next byte as its trail. A lead byte with no byte after it falls
        // through to single_, whose entry is index 0.
        if (IsLeadByte(byte) && i + 1 < cp932.size()) {
            glyph = &PairGlyph(byte, static_cast<std::uint8_t>(cp932[i + 1]));
            ++i;
        }
        if (glyph->index == 0) {
            // A character the raw font cannot show: undo and let the text engine find a face.
            run.glyphs.resize(static_cast<qsizetype>(glyphsBefore));
            run.positions.resize(static_cast<qsizetype>(glyphsBefore));
            return -1;
        }
        run.glyphs.append(glyph->index);
        run.positions.append(QPointF(x, baseline));
        // The pen moves by each glyph's own advance, unlike LayoutGrid's fixed cells.
        x += glyph->advance;
    }
    return x - start;
}

DumpRenderer::Run& DumpRenderer::RunFor(Rgb colour)
{
    const QRgb rgb = qRgb(colour.r, colour.g, colour.b);
    // A run already used in this batch for this colour is extended rather than started again.
    for (std::size_t i = 0; i < runsUsed_; ++i) {
        if (runs_[i].colour == rgb) return runs_[i];
    }
    // Runs past runsUsed_ are reused from earlier batches and paints, so their lists keep their
    // capacity. The vector grows only when a batch needs more colours than any before it.
    if (runsUsed_ == runs_.size()) runs_.emplace_back();
    Run& run = runs_[runsUsed_++];
    run.colour = rgb;
    run.glyphs.clear();
    run.positions.clear();
    return run;
}

QRect DumpRenderer::TextRect(std::int32_t x, std::int32_t y, std::string_view cp932)
{
    // Layout needs a run to append to. The scratch run is emptied and its use count dropped right
    // after, so only the measured width remains.
    Run& scratch = RunFor(Rgb{1, 2, 3});
    const qreal advance = Layout(cp932, x, y + ascent_, scratch);
    scratch.glyphs.clear();
    scratch.positions.clear();
    --runsUsed_;
    // A text the raw font cannot show is measured by the text engine instead, the same way Draw
    // would draw it.
    const qreal width = advance >= 0 ? advance : QFontMetricsF(font_).horizontalAdvance(FromCp932(cp932));
    // The height matches Draw's boxes, so the rectangle invalidated for a cell matches what gets
    // painted.
    return {x, y, static_cast<int>(std::ceil(width)), boxHeight_};
}

void DumpRenderer::FlushBatch(QPainter& painter)
{
    if (!boxes_.empty()) {
        painter.setPen(Qt::NoPen);
        // Boxes of one colour that touch are filled as one.
        std::size_t i = 0;
        // Only neighbouring boxes in list order merge: same colour, same top, and starting no more
        // than one pixel past the merged right edge. Boxes at x 0-15 and 16-31 of one colour fill
        // as 0-31.
        while (i < boxes_.size()) {
            QRect merged = boxes_[i].rect;
            const QRgb colour = boxes_[i].colour;
            std::size_t j = i + 1;
            while (j < boxes_.size() && boxes_[j].colour == colour && boxes_[j].rect.top() == merged.top() &&
                   boxes_[j].rect.left() <= merged.right() + 1) {
                merged.setRight(std::max(merged.right(), boxes_[j].rect.right()));
                ++j;
            }
            painter.fillRect(merged, QColor::fromRgb(colour));
            i = j;
        }
        boxes_.clear();
    }
    // Glyphs are drawn after every background of the batch, so no box covers text drawn before it
    // in the same batch.
    for (std::size_t r = 0; r < runsUsed_; ++r) {
        Run& run = runs_[r];
        if (run.glyphs.isEmpty()) continue;
        QGlyphRun glyphRun;
        glyphRun.setRawFont(raw_);
        glyphRun.setGlyphIndexes(run.glyphs);
        glyphRun.setPositions(run.positions);
        painter.setPen(QColor::fromRgb(run.colour));
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
        run.glyphs.clear();
        run.positions.clear();
    }
    // Every run is released for the next batch, but its storage stays in runs_.
    runsUsed_ = 0;
    // Fallback text goes last, over the batch's boxes.
    for (const Fallback& fallback : fallbacks_) {
        painter.setPen(QColor::fromRgb(fallback.colour));
        painter.drawText(fallback.baseline, fallback.text);
    }
    fallbacks_.clear();
}

void DumpRenderer::Draw(QPainter& painter, const PaintList& list, const QRect& clientRect, const QColor& windowColour)
{
    if (list.fillClient) painter.fillRect(clientRect, windowColour);
    painter.setFont(font_);
    // Scratch left over from an earlier paint is dropped before the first batch.
    boxes_.clear();
    runsUsed_ = 0;
    fallbacks_.clear();
    // A batch holds outputs of one row drawn left to right; an output that goes back over the
    // batch (a search hit drawn over its cell) starts a new one, so later outputs stay on top.
    std::int32_t batchY = 0;
    qreal batchRight = 0;
    bool batchOpen = false;
    for (const TextOutput& output : list.outputs) {
        // For example, cells at x 0 and 24 of one row extend one batch. A search hit then drawn at
        // x 0 is left of batchRight, so the batch is flushed and the hit's box paints over the
        // earlier glyphs.
        if (batchOpen && (output.y != batchY || output.x < batchRight)) {
            FlushBatch(painter);
            batchOpen = false;
        }
        batchOpen = true;
        batchY = output.y;
        const std::string_view text = list.Text(output);
        Run& run = RunFor(output.text);
        // UTF-8 outputs are placed on the character grid; code page 932 outputs advance by their
        // glyphs' own widths.
        qreal advance = output.utf8 ? LayoutGrid(text, output.x, output.y + ascent_, run,
                                                 qRgb(output.text.r, output.text.g, output.text.b))
                                    : Layout(text, output.x, output.y + ascent_, run);
        // Layout has undone its glyphs, so the whole output is measured and drawn by the text
        // engine.
        if (advance < 0) {
            const QString fallback = FromCp932(text);
            advance = QFontMetricsF(font_).horizontalAdvance(fallback);
            fallbacks_.push_back(
                {QPointF(output.x, output.y + ascent_), fallback, qRgb(output.text.r, output.text.g, output.text.b)});
        }
        // The background box spans the advance rounded up, at the fixed box height.
        const QRect box(output.x, output.y, static_cast<int>(std::ceil(advance)), boxHeight_);
        boxes_.push_back({box, qRgb(output.background.r, output.background.g, output.background.b)});
        batchRight = output.x + advance;
    }
    // This flushes the last batch, so nothing stays queued after Draw returns.
    FlushBatch(painter);
}

void DumpRenderer::DrawText(QPainter& painter, std::int32_t x, std::int32_t y, std::string_view cp932, Rgb text,
                            Rgb background)
{
    // The text becomes the single output of a throwaway list. An empty client rectangle and colour
    // are enough because Draw uses them only when fillClient is set.
    PaintList one;
    one.bytes.assign(cp932);
    one.outputs.push_back({x, y, 0, static_cast<std::uint32_t>(cp932.size()), text, background});
    Draw(painter, one, QRect(), QColor());
}

}  // namespace kx
