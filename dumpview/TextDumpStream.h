#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "dumpview/CharEncoding.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/TextDump.h"
#include "dumpview/ViewState.h"
#include "memory/Records.h"

namespace kx {

// Writes a region's dump text while its bytes arrive, as WriteDumpText would write it for the
// whole region at once: whole rows go out as soon as their bytes are in, so memory stays bounded
// by one piece of the region and a reader that stops early (head) stops the read too.
//
// Without change marking, rows are formatted straight from the bytes; with it, each batch of rows
// is painted and laid out as the view would paint it, with the previous bytes that
// previousBytes supplies.
class TextDumpStream {
public:
    // Fills previous with the previous image's bytes for region offsets [offset, offset + count),
    // given the current ones; returns how many it supplied (fewer: the previous image ends there).
    using PreviousBytes = std::function<std::size_t(Address offset, const std::uint8_t* current, std::size_t count,
                                                    std::uint8_t* previous)>;

    TextDumpStream(const ViewState& view, Address regionBase, int addressDigits, ChangeMarking marking,
                   std::ostream& out, PreviousBytes previousBytes = {});

    // The next bytes of the region; false once the output failed.
    [[nodiscard]] bool Feed(const std::uint8_t* bytes, std::size_t size);
    // Writes the last, partial row; false when the output failed.
    [[nodiscard]] bool Finish();

private:
    // Bytes in the first whole rows of pending_.
    [[nodiscard]] std::size_t WholeRowBytes() const;
    void EmitRows(const std::uint8_t* bytes, std::size_t size);
    void FormatRows(const std::uint8_t* bytes, std::size_t size);
    void PaintRows(const std::uint8_t* bytes, std::size_t size);
    void FormatRow(Address rowAddress, std::uint32_t lead, const std::uint8_t* bytes, std::uint32_t count);
    // The Character column of a row in an encoding other than code page 932, read with the bytes
    // around the row (a character may cross rows, pieces and batches).
    [[nodiscard]] CharLineBytes CharLine(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t lead) const;
    void OverlayCharColumn(const std::uint8_t* bytes, std::size_t size);
    void Place(std::size_t column, const char* text, std::size_t size);
    void FlushText(bool force);

    ViewState view_;
    Address base_;
    int digits_;
    ChangeMarking marking_;
    std::ostream& out_;
    PreviousBytes previousBytes_;
    DumpGeometry geometry_;
    TextColumns columns_;
    std::uint32_t b_;
    std::uint32_t s_;
    // Terminal columns of the cells, from the same placement the paint's text uses.
    std::vector<std::size_t> hexColumns_;
    std::size_t charColumn_ = 0;
    std::vector<std::size_t> wordColumns_;
    std::vector<std::size_t> decColumns_;

    // The last bytes written (at most kCharLineContext, kept for the Character column), then the
    // bytes of a row not yet whole.
    std::vector<std::uint8_t> pending_;
    std::size_t context_ = 0;  // how many of pending_'s first bytes were written already
    Address offset_ = 0;       // region offset of pending_[context_]
    // Where the rows being written began, and its region offset.
    const std::uint8_t* emitBase_ = nullptr;
    Address emitOffset_ = 0;
    std::string text_;
    std::size_t cursor_ = 0;
    std::string charCell_;
    PaintList list_;
    bool started_ = false;
};

}  // namespace kx
