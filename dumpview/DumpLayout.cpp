#include "dumpview/DumpLayout.h"

#include <algorithm>

namespace kx {

DumpGeometry ComputeDumpGeometry(std::uint32_t bytesPerLine, bool showHex, bool showChar, bool showDword,
                                 bool showDecimal, int addressDigits)
{
    DumpGeometry g;
    const std::uint32_t b = bytesPerLine;
    const std::int32_t h = showHex ? 1 : 0;
    const std::int32_t c = showChar ? 1 : 0;
    const std::int32_t d = showDword ? 1 : 0;
    const std::int32_t e = showDecimal ? 1 : 0;
    g.bytesPerLine = b;
    g.wordCells = (b + 3) / 4;
    g.addressDigits = addressDigits;
    g.showHex = showHex;
    g.showChar = showChar;
    g.showDword = showDword;
    g.showDecimal = showDecimal;
    g.xHex = (100 * addressDigits) / 12;
    // B may be 0 only in a state nobody should paint; keep the arithmetic unsigned-safe anyway.
    // The column is never narrower than its header "Character" (nine characters), or at 8 and 9
    // bytes a line the header would run into "DWORD0".
    const std::int32_t charWidth =
        std::max(b > 0 ? static_cast<std::int32_t>((100 * b - 100) / 12) : 0, kCharacterHeaderWidth);
    g.xChar = g.xHex + h * (static_cast<std::int32_t>((200 * b) / 12) + 6);
    g.xDword = g.xChar + c * charWidth;
    g.xDec = g.xDword + d * (static_cast<std::int32_t>((800 * g.wordCells) / 12) + 6);
    g.width = g.xDec + e * (static_cast<std::int32_t>((300 * b) / 12) + 6);
    return g;
}

DumpGeometry ComputeDumpGeometry(const ViewState& state, int addressDigits)
{
    return ComputeDumpGeometry(state.bytesPerLine, state.showHex, state.showChar, state.showDword, state.showDecimal,
                               addressDigits);
}

}  // namespace kx
