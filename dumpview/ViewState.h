#pragma once

#include <array>
#include <cstdint>

#include "dumpview/CharEncoding.h"
#include "memory/Records.h"

namespace kx {

inline constexpr std::uint32_t kPatternCapacity = 260;

// A platform scroll bar without a page size, so the position can reach max. Setting the range or
// the position clamps the position into the range; hiding the bar keeps both.
struct ScrollBarModel {
    bool shown = false;
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t position = 0;

    void SetRange(std::int32_t lo, std::int32_t hi)
    {
        min = lo;
        max = hi;
        SetPosition(position);
    }
    void SetPosition(std::int64_t value)
    {
        position = static_cast<std::int32_t>(value < min ? min : (value > max ? max : value));
    }
};

// The hex dump view's state. The widget and the window-free engine share it; nothing of it
// survives a restart.
struct ViewState {
    std::uint32_t lineCount = 0;      // N / B + 1
    std::int32_t visibleLines = 0;    // rows below the header; -1 for a client lower than 12 px
    Address topOffset = 0;            // written by every paint
    Address endOffset = 0;            // written by every paint
    std::uint32_t bytesPerLine = 16;  // B, 8 to 128
    std::uint32_t shiftBytes = 0;     // S, always below B
    bool showHex = true;
    bool showChar = true;
    bool showDword = true;
    bool showDecimal = true;
    // How the Character column reads the bytes; code page 932 is the classic column.
    TextEncoding charEncoding = TextEncoding::kCp932;
    std::array<std::uint8_t, kPatternCapacity> pattern{};
    std::uint32_t patternLength = 0;  // P; 0 means no search is active
    Address selectedAddress = 0;      // dump address + selectedOffset; 0 means none selected
    Address selectedOffset = 0;
    Address cursorOffset = 0;
    std::uint32_t blinkCounter = 0;

    // Mirrors of the scroll bars: V in lines, h in pixels.
    std::uint32_t scrollLine = 0;
    std::int32_t scrollX = 0;

    // The bars themselves; the engine keeps scrollLine == vScroll.position and
    // scrollX == hScroll.position.
    ScrollBarModel vScroll;
    ScrollBarModel hScroll;
};

}  // namespace kx
