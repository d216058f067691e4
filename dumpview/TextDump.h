#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"
#include "memory/Records.h"

namespace kx {

class CKestreluxDoc;

// The paint's pixel columns as terminal columns. Every cell keeps its place in column order, one
// space after each cell and one more after each column group, as the pixel layout leaves a gap
// between groups. With marker slots every cell gets one more column, for the '*' that marks a
// changed byte where there is no colour.
class TextColumns {
public:
    explicit TextColumns(const DumpGeometry& geometry, bool markerSlots = false);

    // The terminal column of an output at pixel x (horizontal scroll position 0).
    [[nodiscard]] std::size_t ColumnOf(std::int32_t x) const;

private:
    std::vector<std::pair<std::int32_t, std::size_t>> columns_;  // ascending by x
};

enum class ChangeMarking { None, Colour, Marker };

// Writes the rows of a paint list as text lines: code page 932 converted to UTF-8, outputs drawn
// later replacing earlier ones at the same place. Rows with y below firstY are left out.
void WritePaintRows(const PaintList& list, const TextColumns& columns, ChangeMarking marking, std::int32_t firstY,
                    std::string& text);

// The whole dump window as text, one line per display row (header included), as the view would
// paint it with every row visible.
void WriteDumpText(const ViewState& view, const DumpBuffer& dump, Address dumpAddress, int addressDigits,
                   ChangeMarking marking, std::ostream& out);

// kestrelux-cli dump: args are those after the word "dump". colour: stdout is a terminal.
// Returns 0, 1 (the operation failed) or 2 (bad usage); every failure writes one line to err.
// `doc`: a linked document to read through (--remote); when null the dump streams from the local
// process itself.
[[nodiscard]] int RunDumpCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                 bool colour, CKestreluxDoc* doc = nullptr);

}  // namespace kx
