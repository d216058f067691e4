/*
 * Builds the list of text outputs for one frame of the dump view. It draws a header row, then one
 * line per row with the address, hex cells, the character column, four-byte words and decimals,
 * each byte coloured by how recently it changed. Painter holds one paint's state and runs Reserve,
 * Header and Lines in that order. Lines calls Hits last, so hit outputs come after, and so over,
 * the cells they cover. All text goes into one byte arena in the list, addressed by offset.
 * BlinkTick works out, apart from the paint, the single hex cell the blinking cursor redraws.
 */
#include "dumpview/DumpPaint.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dumpview/ByteDisplay.h"
#include "dumpview/CharEncoding.h"
#include "dumpview/ChangeAges.h"
#include "dumpview/Cp932.h"

namespace kx {
namespace {

// "%3d" of every byte value.
constexpr std::array<std::array<char, 3>, 256> MakeDecimalTable()
{
    std::array<std::array<char, 3>, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // Example: 7 gives "  7", 42 gives " 42" and 255 gives "255"; leading zeros become spaces,
        // so each entry is three characters, right-aligned.
        table[i][0] = i >= 100 ? static_cast<char>('0' + i / 100) : ' ';
        table[i][1] = i >= 10 ? static_cast<char>('0' + i / 10 % 10) : ' ';
        table[i][2] = static_cast<char>('0' + i % 10);
    }
    return table;
}
constexpr std::array<std::array<char, 3>, 256> kDecimal = MakeDecimalTable();

// How long ago a byte changed: the live view's age inside its rows, else 1 for a byte the two
// images differ in (the classic red) and 0 for any other.
std::uint8_t ChangeAge(const PaintInputs& in, Address offset)
{
    // Age 0 means unchanged, and the smallest non-zero age is the youngest, which WordText relies
    // on when it picks a word's colour.
    if (in.ages != nullptr && in.ages->Holds(offset)) return in.ages->AgeAt(offset);
    return in.dump->IsChanged(offset) ? 1 : 0;
}

constexpr std::array<Rgb, 256> MakeAgeColours()
{
    std::array<Rgb, 256> colours{};
    // Each of the 256 ages gets its colour once, at compile time, so a paint turns an age into a
    // colour with one array index per byte.
    for (unsigned age = 0; age < colours.size(); ++age) colours[age] = FadeColour(static_cast<std::uint8_t>(age));
    return colours;
}
constexpr std::array<Rgb, 256> kAgeColours = MakeAgeColours();

Rgb AgeColour(std::uint8_t age)
{
    return kAgeColours[age];
}

Address AddressMask(int digits)
{
    // Example: 8 digits give 2^32 - 1; at 16 or more digits the mask is set to all ones directly
    // instead of shifting by 4 * digits bits.
    return digits >= 16 ? ~Address{0} : (Address{1} << (4 * digits)) - 1;
}

// One paint in progress: the geometry, bytes per line (b_) and shift (s_) are fixed at
// construction, and the arena cursor used_ grows with each Emit; a Painter is built and run once
// per paint.
class Painter {
public:
    Painter(ViewState& state, const PaintInputs& in, PaintList& list)
        : state_(state),
          in_(in),
          list_(list),
          g_(ComputeDumpGeometry(state, in.addressDigits)),
          b_(state.bytesPerLine),
          s_(state.shiftBytes),
          digits_(std::clamp(in.addressDigits, 1, 16)),
          pairBits_(Cp932PairBits())
    {
        // Without a buffer that owns its data, data_ stays null and n_ stays 0, so Lines draws
        // nothing below the header and reports zero offsets.
        const DumpBuffer* dump = in.dump;
        if (dump != nullptr && dump->current.Owns()) {
            data_ = dump->current.data();
            n_ = dump->current.length();
        }
    }

    void Run()
    {
        // Clearing keeps the capacity left from the previous paint, and Reserve then sizes the
        // arena before any Emit writes into it.
        list_.Clear();
        list_.fillClient = true;
        Reserve();
        Header();
        Lines();
        // The arena was grown ahead of use, so it is cut back to the bytes actually written; every
        // TextOutput offset lies below used_.
        list_.bytes.resize(used_);
    }

private:
    void Lines()
    {
        // With nothing to draw, both offsets are reset so callers reading them see an empty range.
        if (n_ == 0 || b_ == 0) {
            state_.topOffset = 0;
            state_.endOffset = 0;
            return;
        }
        // -1 casts to the largest unsigned value, so r < rows never stops the loop.
        const auto rows = static_cast<std::uint32_t>(in_.visibleLines);  // -1 means no limit
        std::uint32_t r = 0;
        Address o = 0;
        if (in_.v == 0 && s_ > 0) {
            leadInShown_ = true;
            if (Visible(DumpRowY(0)))
                Line(DumpRowY(0), 0, s_, static_cast<std::uint32_t>(std::min<Address>(b_ - s_, n_)));
            state_.topOffset = 0;
            r = 1;
            o = b_ - s_;
        } else {
            // Row v starts at v * b - s because row 0 held only b - s bytes: with b 16, s 4 and v
            // 2, topOffset is 32 - 4 = 28, after rows covering 0..11 and 12..27.
            state_.topOffset = static_cast<Address>(in_.v) * b_ - s_;
            o = state_.topOffset;
        }
        while (o < n_ && r < rows) {
            // Below the client, k is the rows the window still fills, ceil((n - o) / b), capped by
            // the rows left. Example: 40 bytes left with b 16 gives 3. endOffset thus still covers
            // the rows visibleLines allows, though none of them are emitted.
            if (!Visible(DumpRowY(r))) {
                // The remaining rows fall below the client: only their offsets matter.
                const Address k = std::min<Address>((n_ - o + b_ - 1) / b_, rows - r);
                o += k * b_;
                break;
            }
            Line(DumpRowY(r), o, 0, static_cast<std::uint32_t>(std::min<Address>(b_, n_ - o)));
            o += b_;
            ++r;
        }
        // The last row may reach past the window, so the end is clamped to n.
        state_.endOffset = std::min(o, n_);
        // Hits searches only [topOffset, endOffset), so it must run after both are set.
        if (state_.patternLength > 0) Hits();
    }

    // A clipHeight of 0 or less turns clipping off.
    [[nodiscard]] bool Visible(std::int64_t y) const { return in_.clipHeight <= 0 || y < in_.clipHeight; }

    void Reserve()
    {
        // With no data, room is kept for the header line alone.
        Address lines = 1;
        if (n_ > 0 && b_ > 0) {
            // The window's rows with two lines to spare, one of them for the header, then capped
            // by the rows the view and the client can show.
            lines = (n_ + s_) / b_ + 2;
            if (in_.visibleLines >= 0) lines = std::min<Address>(lines, static_cast<Address>(in_.visibleLines) + 2);
            if (in_.clipHeight > 0) lines = std::min<Address>(lines, static_cast<Address>(in_.clipHeight) / 12 + 2);
        }
        // Per line: address, B hex, the string, ceil(B/4) words, B decimals.
        const Address outputsPerLine = 2 + 2 * Address{b_} + (b_ + 3) / 4;
        // Per line: the address digits, 2B hex, 3B decimal and B character bytes (6B), plus 8 hex
        // digits per four-byte word (2B). With B 16 and eight digits that is 8 + 96 + 32 = 136.
        const Address bytesPerLine = static_cast<Address>(digits_) + 6 * Address{b_} + 2 * Address{b_};
        const Address cap = 1 << 22;  // the estimate only reserves; a silly visibleLines must not
        list_.outputs.reserve(static_cast<std::size_t>(std::min(lines * outputsPerLine, cap)));
        // The arena is resized, not only reserved, because Emit writes through a pointer into it;
        // used_ marks how much of it is real.
        list_.bytes.resize(static_cast<std::size_t>(std::min(lines * bytesPerLine, cap * 8)));
        used_ = 0;
    }

    // Takes count bytes of the arena and returns a pointer for the caller to fill. The pointer is
    // only good until the next Emit, which may resize and move the arena. The horizontal scroll is
    // subtracted here, once for every output.
    char* Emit(std::int32_t x, std::int32_t y, std::uint32_t count, Rgb text)
    {
        const std::size_t at = used_;
        used_ += count;
        // Doubling keeps growth amortised when the estimate was low, as with multi-byte character
        // columns.
        if (used_ > list_.bytes.size()) list_.bytes.resize(std::max(used_, 2 * list_.bytes.size()));
        list_.outputs.push_back(
            TextOutput{x - in_.h, y, static_cast<std::uint32_t>(at), count, text, dump_colour::kBackground});
        return list_.bytes.data() + at;
    }
    void EmitText(std::int32_t x, std::int32_t y, std::string_view text, Rgb colour)
    {
        std::memcpy(Emit(x, y, static_cast<std::uint32_t>(text.size()), colour), text.data(), text.size());
    }
    // Writes the low byte of value high digit first: 0x3C writes kHexDigits[3], then
    // kHexDigits[12].
    static void Hex2(char* out, unsigned value)
    {
        out[0] = kHexDigits[value >> 4 & 0xF];
        out[1] = kHexDigits[value & 0xF];
    }

    // Labels use the same cell positions as the data lines, so each sits above its column: hex
    // labels 0 to B - 1, one DWORD label per word cell, and each byte index in decimal.
    void Header()
    {
        const std::int32_t y = kHeaderY;
        EmitText(0, y, "Address", dump_colour::kHeader);
        if (g_.showHex)
            for (std::uint32_t j = 0; j < b_; ++j) Hex2(Emit(g_.HexCellX(j), y, 2, dump_colour::kHeader), j);
        if (g_.showChar) EmitText(g_.xChar, y, "Character", dump_colour::kHeader);
        if (g_.showDword) {
            for (std::uint32_t c = 0; c < g_.wordCells; ++c) {
                char text[16];
                std::memcpy(text, "DWORD", 5);
                std::uint32_t len = 5;
                // "%X" of c: at most two digits, since B is at most 128.
                if (c >= 16) text[len++] = kHexDigits[c >> 4 & 0xF];
                text[len++] = kHexDigits[c & 0xF];
                EmitText(g_.WordCellX(c), y, std::string_view(text, len), dump_colour::kHeader);
            }
        }
        if (g_.showDecimal) {
            for (std::uint32_t j = 0; j < b_; ++j) {
                char text[12];
                // j is below b_, so the three-character table path is taken.
                const std::uint32_t len = FormatDecimal3(text, j);
                EmitText(g_.DecCellX(j), y, std::string_view(text, len), dump_colour::kHeader);
            }
        }
    }

    // "%3d" of a small unsigned number.
    static std::uint32_t FormatDecimal3(char* out, std::uint32_t value)
    {
        // Values 0 to 255 come padded from the table; anything larger is written with only its
        // digits, e.g. 1000 gives four characters and no padding.
        if (value < 256) {
            std::memcpy(out, kDecimal[value].data(), 3);
            return 3;
        }
        char digits[10];
        std::uint32_t n = 0;
        // Digits come out least significant first and are reversed into out.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (std::uint32_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        return n;
    }

    // Writes exactly digits_ hex digits, right to left, after masking to that many digits. The
    // lead-in line's address dumpAddress - s wraps this way: dumpAddress 0 and s 4 with eight
    // digits show 2^32 - 4.
    void Address_(std::int32_t y, Address address)
    {
        char* out = Emit(0, y, static_cast<std::uint32_t>(digits_), dump_colour::kAddress);
        address &= AddressMask(digits_);
        for (int i = digits_ - 1; i >= 0; --i) {
            out[i] = kHexDigits[address & 0xF];
            address >>= 4;
        }
    }

    // The word cell c of a line whose position 0 is offset start (start may be negative on the
    // lead-in line: lead positions come first) and that holds positions 0 to positions - 1.
    // age: the youngest change among the cell's bytes (0: none), which gives the cell its colour.
    void WordText(char* out, Address start, std::uint32_t lead, std::uint32_t positions, std::uint32_t c,
                  std::uint8_t& age) const
    {
        age = 0;
        if (c < (lead + 3) / 4) {
            std::memcpy(out, "????????", 8);
            return;
        }
        std::uint32_t value = 0;
        const std::uint32_t first = 4 * c;
        const std::uint32_t last = std::min(first + 3, positions - 1);
        // Walks the cell's bytes from the highest position down, so the last byte ends up most
        // significant: bytes 01 02 03 04 give 0x04030201. A short last cell uses only its real
        // bytes, so 0A 0B gives 0x00000B0A.
        for (std::uint32_t p = last + 1; p-- > first;) {
            // Since c is at least (lead + 3) / 4, 4c >= lead and p - lead cannot wrap.
            const Address offset = start + (p - lead);
            value = value << 8 | data_[offset];
            const std::uint8_t a = ChangeAge(in_, offset);
            // Keeps the smallest non-zero age, the youngest change, so one fresh byte colours the
            // whole word.
            if (a != 0 && (age == 0 || a < age)) age = a;
        }
        for (int i = 7; i >= 0; --i) {
            out[i] = kHexDigits[value & 0xF];
            value >>= 4;
        }
    }

    // A line at row y: lead lead-in positions, then count bytes from offset start.
    void Line(std::int32_t y, Address start, std::uint32_t lead, std::uint32_t count)
    {
        // Each byte's colour is looked up once into colour_ and shared by its hex and decimal
        // cells.
        const std::uint32_t positions = lead + count;
        // The address is that of position 0, so the lead-in line shows the address s bytes before
        // the window.
        Address_(y, in_.dumpAddress + start - lead);
        const std::uint8_t* bytes = data_ + start;
        for (std::uint32_t k = 0; k < count; ++k) colour_[k] = AgeColour(ChangeAge(in_, start + k));
        if (g_.showHex) {
            for (std::uint32_t p = 0; p < lead; ++p)
                std::memcpy(Emit(g_.HexCellX(p), y, 2, dump_colour::kPlaceholder), "??", 2);
            for (std::uint32_t k = 0; k < count; ++k)
                Hex2(Emit(g_.HexCellX(lead + k), y, 2, colour_[k]), bytes[k]);
        }
        // Code page 932 is drawn from the raw bytes; other encodings go through CharColumn, which
        // may need bytes beyond this line.
        if (g_.showChar && state_.charEncoding != TextEncoding::kCp932) {
            CharColumn(y, start, lead, count);
        } else if (g_.showChar) {
            // One output covers the whole column, one byte per position, with the lead positions
            // as '?'.
            char* out = Emit(g_.xChar, y, positions, dump_colour::kText);
            std::memset(out, '?', lead);
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint8_t c = bytes[k];
                // A pair that IsCp932Pair accepts is copied raw into its two positions, so the two
                // bytes show as one character. A pair is only taken when both bytes lie on this
                // line; otherwise the byte goes through kByteDisplay like any single byte.
                if (k + 1 < count && IsCp932Pair(pairBits_, c, bytes[k + 1])) {
                    out[lead + k] = static_cast<char>(c);
                    out[lead + k + 1] = static_cast<char>(bytes[k + 1]);
                    ++k;
                } else {
                    out[lead + k] = kByteDisplay[c];
                }
            }
        }
        if (g_.showDword) {
            // Rounded up so a partial last word still gets a cell.
            const std::uint32_t cells = (positions + 3) / 4;
            for (std::uint32_t c = 0; c < cells; ++c) {
                char text[8];
                std::uint8_t age = 0;
                WordText(text, start, lead, positions, c, age);
                EmitText(g_.WordCellX(c), y, std::string_view(text, 8), AgeColour(age));
            }
        }
        if (g_.showDecimal) {
            for (std::uint32_t p = 0; p < lead; ++p)
                std::memcpy(Emit(g_.DecCellX(p), y, 3, dump_colour::kPlaceholder), "???", 3);
            for (std::uint32_t k = 0; k < count; ++k)
                std::memcpy(Emit(g_.DecCellX(lead + k), y, 3, colour_[k]), kDecimal[bytes[k]].data(), 3);
        }
    }

    // The Character column of a line in one of the other encodings; a character may begin on the
    // line before or end on the line after, so the window's bytes around the line are read too.
    void CharColumn(std::int32_t y, Address start, std::uint32_t lead, std::uint32_t count)
    {
        charText_.clear();
        CharLineBytes line;
        line.bytes = data_ + start;
        line.count = count;
        line.lead = lead;
        // Context is limited to kCharLineContext bytes on each side and to what the window holds:
        // the first line at offset 0 has none before, the window's last line none after.
        line.before = static_cast<std::size_t>(std::min<Address>(start, kCharLineContext));
        line.after = static_cast<std::size_t>(std::min<Address>(n_ - start - count, kCharLineContext));
        line.evenStart = start % 2 == 0;
        (void)AppendCharLine(state_.charEncoding, line, CharLineForm::kGrid, charText_);
        EmitText(g_.xChar, y, charText_, dump_colour::kText);
        // Marks the output just emitted as UTF-8; this must follow EmitText directly, since back()
        // is that output.
        list_.outputs.back().utf8 = true;
    }

    // Marks occurrences without overlap: after a hit the search resumes past it, so "AA" in "AAA"
    // marks only the first two bytes.
    void Hits()
    {
        // The pattern sits in a fixed buffer, so its length is limited to that buffer's capacity.
        const std::uint32_t p = std::min(state_.patternLength, kPatternCapacity);
        const std::uint8_t* pattern = state_.pattern.data();
        const Address end = state_.endOffset;
        Address m = state_.topOffset;
        // m + p <= end keeps each candidate wholly inside the drawn range; end - p + 1 - m is then
        // the count of start positions left to scan.
        while (m + p <= end) {
            // Positions whose first byte differs cannot start a hit: skip them in one go.
            const void* first = std::memchr(data_ + m, pattern[0], static_cast<std::size_t>(end - p + 1 - m));
            if (first == nullptr) break;
            m = static_cast<Address>(static_cast<const std::uint8_t*>(first) - data_);
            // Rows only go down from here: once below the client, no later hit can be seen.
            if (!Visible(DumpRowY(static_cast<std::int64_t>((m + s_ - FirstPosition()) / b_)))) break;
            if (std::memcmp(data_ + m, pattern, p) == 0) {
                Hit(m, p);
                m += p;
            } else {
                ++m;
            }
        }
    }

    // Positions are counted from the first displayed line's position 0 (before the lead-in).
    [[nodiscard]] Address FirstPosition() const { return leadInShown_ ? 0 : state_.topOffset + s_; }

    // A hit may cross a row boundary, so each byte finds its own row and column; its hex and
    // decimal cells are redrawn in the hit colour over the ones Line emitted.
    void Hit(Address at, std::uint32_t p)
    {
        const Address firstPosition = FirstPosition();
        std::uint64_t lastCellKey = ~std::uint64_t{0};
        for (Address k = at; k < at + p; ++k) {
            const Address q = k + s_ - firstPosition;
            const auto row = static_cast<std::uint32_t>(q / b_);
            const auto column = static_cast<std::uint32_t>(q % b_);
            const std::int32_t y = DumpRowY(row);
            if (!Visible(y)) continue;
            if (g_.showHex) Hex2(Emit(g_.HexCellX(column), y, 2, dump_colour::kHit), data_[k]);
            if (g_.showDecimal)
                std::memcpy(Emit(g_.DecCellX(column), y, 3, dump_colour::kHit), kDecimal[data_[k]].data(), 3);
        }
        if (!g_.showDword) return;
        for (Address k = at; k < at + p; ++k) {
            const Address q = k + s_ - firstPosition;
            const auto row = static_cast<std::uint32_t>(q / b_);
            const std::uint32_t cell = static_cast<std::uint32_t>(q % b_) / 4;
            const std::uint64_t key = std::uint64_t{row} << 32 | cell;
            // A hit's bytes fill a word cell one after another, so comparing with the last key is
            // enough to draw each touched cell once.
            if (key == lastCellKey || !Visible(DumpRowY(row))) continue;
            lastCellKey = key;
            // The line of this row as the paint drew it.
            const bool leadInRow = leadInShown_ && row == 0;
            const std::uint32_t lead = leadInRow ? s_ : 0;
            // start, lead and count are rebuilt as Lines passed them, so WordText reads the same
            // bytes and the redrawn word matches the one beneath it.
            const Address start = leadInRow ? 0 : firstPosition + Address{row} * b_ - s_;
            const std::uint32_t count = leadInRow ? static_cast<std::uint32_t>(std::min<Address>(b_ - s_, n_))
                                                  : static_cast<std::uint32_t>(std::min<Address>(b_, n_ - start));
            char text[8];
            std::uint8_t age = 0;
            WordText(text, start, lead, lead + count, cell, age);
            EmitText(g_.WordCellX(cell), DumpRowY(row), std::string_view(text, 8), dump_colour::kHit);
        }
    }

    // state_ receives topOffset and endOffset; in_ and list_ are referenced only while the paint
    // runs.
    ViewState& state_;
    const PaintInputs& in_;
    PaintList& list_;
    const DumpGeometry g_;
    const std::uint32_t b_;
    const std::uint32_t s_;
    const int digits_;
    const std::uint64_t* pairBits_;
    const std::uint8_t* data_ = nullptr;
    Address n_ = 0;
    bool leadInShown_ = false;
    std::size_t used_ = 0;             // bytes of list_.bytes in use; the string is kept larger meanwhile
    std::array<Rgb, 256> colour_{};    // per position of the line being drawn
    std::string charText_;             // scratch for a Character column line
};

}  // namespace

// The Painter is a temporary that lives only for this call.
void PaintDump(ViewState& state, const PaintInputs& in, PaintList& list)
{
    Painter(state, in, list).Run();
}

// Builds a fresh list; the overload taking a list lets a caller keep one list's capacity across
// paints.
PaintList PaintDump(ViewState& state, const PaintInputs& in)
{
    PaintList list;
    PaintDump(state, in, list);
    return list;
}

// Gives the same text as the paint's address column: 0x1234 with 8 digits gives "00001234", and
// digits outside 1..16 are clamped first.
std::string FormatDumpAddress(Address address, int digits)
{
    digits = std::clamp(digits, 1, 16);
    address &= AddressMask(digits);
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kHexDigits[address & 0xF];
        address >>= 4;
    }
    return text;
}

// Ticks alternate. On odd ticks the cursor jumps to the selection and its cell is drawn inverted;
// on even ticks the cell is drawn plainly where the cursor last was, which makes the blink.
CursorCell BlinkTick(ViewState& state, const PaintInputs& in)
{
    CursorCell cell;
    ++state.blinkCounter;
    const DumpBuffer* dump = in.dump;
    // The counter has already advanced, so the blink phase keeps going while there is nothing to
    // draw.
    if (dump == nullptr || !dump->current.Owns() || dump->current.length() == 0) return cell;
    const Address n = dump->current.length();
    const std::uint8_t* data = dump->current.data();
    const bool odd = (state.blinkCounter & 1) != 0;
    if (odd) state.cursorOffset = state.selectedOffset;
    // A cursor past the window, e.g. after the window shrank, goes back to offset 0, and an
    // existing selection moves with it to the window's first address.
    if (state.cursorOffset >= n) {
        state.selectedOffset = 0;
        state.cursorOffset = 0;
        if (state.selectedAddress != 0) state.selectedAddress = in.dumpAddress;
    }
    const Address c = state.cursorOffset;

    cell.cellColour = AgeColour(ChangeAge(in, c));
    const Address p = std::min(state.patternLength, kPatternCapacity);
    if (p > 0 && n >= p) {
        // Every occurrence that covers c counts, overlapping ones too.
        const Address first = c >= p - 1 ? c - (p - 1) : 0;
        const Address last = std::min(c, n - p);
        for (Address i = first; i <= last; ++i) {
            if (std::memcmp(data + i, state.pattern.data(), p) == 0) {
                cell.cellColour = dump_colour::kHit;
                break;
            }
        }
    }
    // Only the hex cell blinks, so without a hex column there is nothing to place.
    if (!state.showHex || state.bytesPerLine == 0) return cell;

    const Address q = c + state.shiftBytes;
    const Address row = q / state.bytesPerLine;
    const auto column = static_cast<std::uint32_t>(q % state.bytesPerLine);
    const std::int32_t x = ComputeDumpGeometry(state, in.addressDigits).HexCellX(column);
    const auto rows = static_cast<std::uint32_t>(in.visibleLines);
    // Nothing is drawn for a row above the top line or at or below the visible rows (visibleLines
    // -1 sets no limit once unsigned), nor for a cell scrolled off the left edge.
    if (row < in.v || row - in.v >= rows || x < in.h) return cell;

    cell.draw = true;
    cell.x = x - in.h;
    cell.y = DumpRowY(static_cast<std::int64_t>(row - in.v));
    cell.text[0] = kHexDigits[data[c] >> 4];
    cell.text[1] = kHexDigits[data[c] & 0xF];
    // Odd ticks swap the text and background colours.
    cell.inverse = odd;
    cell.textColour = odd ? dump_colour::kBackground : cell.cellColour;
    cell.background = odd ? cell.cellColour : dump_colour::kBackground;
    return cell;
}

}  // namespace kx
