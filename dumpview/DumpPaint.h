#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dumpview/DumpLayout.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"
#include "memory/Records.h"

namespace kx {

class ChangeAges;

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace dump_colour {
inline constexpr Rgb kHeader{50, 155, 50};
inline constexpr Rgb kAddress{50, 50, 255};
inline constexpr Rgb kText{0, 0, 0};
inline constexpr Rgb kChanged{255, 0, 0};
inline constexpr Rgb kHit{220, 150, 0};
inline constexpr Rgb kPlaceholder{100, 100, 100};  // "??" and "???" of lead-in positions
inline constexpr Rgb kBackground{255, 255, 255};
}  // namespace dump_colour

// One opaque text output. The bytes are code page 932 and live in the list's arena, so a paint
// allocates nothing per cell.
struct TextOutput {
    std::int32_t x = 0;  // client pixels, the horizontal scroll position already subtracted
    std::int32_t y = 0;
    std::uint32_t offset = 0;  // into PaintList::bytes
    std::uint32_t count = 0;   // characters, which are bytes here: one byte per position
    Rgb text;
    Rgb background;
    // The Character column in an encoding other than code page 932: UTF-8 text (count is its
    // bytes) with one character per position, each drawn at its position's place.
    bool utf8 = false;
};

// One paint: when fillClient is set, fill the whole client area with the window colour first;
// then draw the outputs in order, later ones over earlier ones.
struct PaintList {
    bool fillClient = false;
    std::vector<TextOutput> outputs;
    std::string bytes;

    [[nodiscard]] std::string_view Text(const TextOutput& o) const { return {bytes.data() + o.offset, o.count}; }
    // Empties the list and keeps its capacity for the next paint.
    void Clear()
    {
        fillClient = false;
        outputs.clear();
        bytes.clear();
    }
};

// Where the paint reads from. v is the top line, h the horizontal pixel offset; visibleLines is
// compared unsigned, so -1 (a client lower than one row) draws every line.
struct PaintInputs {
    const DumpBuffer* dump = nullptr;
    Address dumpAddress = 0;
    std::uint32_t v = 0;
    std::int32_t h = 0;
    std::int32_t visibleLines = 0;
    int addressDigits = 8;
    // Above 0: the client height. Outputs from that y down are left out, as they could not be seen;
    // topOffset and endOffset still follow the rows of visibleLines. With visibleLines -1 this
    // keeps a low client from building the whole window's paint.
    std::int32_t clipHeight = 0;
    // The live view's ages: bytes inside their rows take their fading colour instead of the
    // comparison of the two images.
    const ChangeAges* ages = nullptr;
};

// Computes the paint into list (cleared first) and writes state.topOffset and state.endOffset.
void PaintDump(ViewState& state, const PaintInputs& in, PaintList& list);
[[nodiscard]] PaintList PaintDump(ViewState& state, const PaintInputs& in);

// The address column's text: digits hex digits of address modulo 16^digits (2^32 for the classic
// eight, 2^48 for twelve), so the lead-in line's address before a window at 0 wraps as classic.
[[nodiscard]] std::string FormatDumpAddress(Address address, int digits);

// What one blink tick draws: nothing, or one hex cell outside the paint cycle.
struct CursorCell {
    bool draw = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    char text[2] = {'0', '0'};  // "%02X" of the byte
    std::uint32_t count = 2;
    Rgb cellColour;        // black, red when changed, the hit colour when inside an occurrence
    bool inverse = false;  // odd ticks: white text on the cell colour
    // The colours to draw with, inversion applied.
    Rgb textColour;
    Rgb background;
};

// One 500 ms tick: counts it, moves the cursor to the selection on odd ticks, resets a selection
// beyond the window to offset 0 (keeping selectedAddress equal to dump address + selectedOffset
// while a selection exists), and says what to draw.
[[nodiscard]] CursorCell BlinkTick(ViewState& state, const PaintInputs& in);

}  // namespace kx
