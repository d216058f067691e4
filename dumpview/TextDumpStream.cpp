/*
 * Prints a region's dump as text while its bytes arrive, holding bounded memory whatever the
 * region's size. Feed writes the header once, appends bytes to pending_, emits only whole rows,
 * and keeps a few already-written bytes as context for characters that cross rows. Finish emits
 * what is left as a last, possibly short row and writes out all held text, so it comes after the
 * last Feed. Rows are formatted straight to text when no change marking is wanted. When marking is
 * wanted, rows are painted through PaintDump with previous bytes and laid out by WritePaintRows.
 * Text collects in text_ and goes to out in large pieces.
 */
#include "dumpview/TextDumpStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>

#include "dumpview/ByteDisplay.h"
#include "dumpview/Cp932.h"
#include "memory/DumpBuffer.h"

namespace kx {

namespace {

// Rows formatted or painted at a time, and text held before it is written: both bound memory
// whatever the region's size.
constexpr std::size_t kBatchRows = 4096;
// Text is written once it reaches 64 KiB, or at Finish.
constexpr std::size_t kTextFlush = std::size_t{64} << 10;

}  // namespace

// The shift is dropped when it is not below the bytes per line, and bytes per line is at least 1.
// The terminal column of every hex, decimal and word cell and of the Character column is looked up
// once here for FormatRow.
TextDumpStream::TextDumpStream(const ViewState& view, Address regionBase, int addressDigits, ChangeMarking marking,
                               std::ostream& out, PreviousBytes previousBytes)
    : view_(view),
      base_(regionBase),
      digits_(std::clamp(addressDigits, 1, 16)),
      marking_(marking),
      out_(out),
      previousBytes_(std::move(previousBytes)),
      geometry_(ComputeDumpGeometry(view, addressDigits)),
      columns_(geometry_, marking == ChangeMarking::Marker),
      b_(std::max<std::uint32_t>(view.bytesPerLine, 1)),
      s_(view.shiftBytes < b_ ? view.shiftBytes : 0)
{
    view_.patternLength = 0;
    for (std::uint32_t j = 0; j < b_; ++j) {
        hexColumns_.push_back(columns_.ColumnOf(geometry_.HexCellX(j)));
        decColumns_.push_back(columns_.ColumnOf(geometry_.DecCellX(j)));
    }
    for (std::uint32_t c = 0; c < geometry_.wordCells; ++c)
        wordColumns_.push_back(columns_.ColumnOf(geometry_.WordCellX(c)));
    charColumn_ = columns_.ColumnOf(geometry_.xChar);
}

// Counts the new bytes, past the context, that end on a row boundary; with a shift, the region's
// first row holds only b_ - s_ bytes. Worked: with b_ = 16, s_ = 4, no context and 30 new bytes,
// the count is 12 + 16 = 28, leaving 2 bytes for the next call.
std::size_t TextDumpStream::WholeRowBytes() const
{
    std::size_t size = pending_.size() - context_;
    std::size_t whole = 0;
    if (offset_ == 0 && s_ > 0) {
        const std::size_t lead = b_ - s_;
        if (size < lead) return 0;
        whole = lead;
        size -= lead;
    }
    whole += size / b_ * b_;
    // A character of the other encodings may end on the next row: its bytes must be in first.
    if (view_.charEncoding != TextEncoding::kCp932 && pending_.size() - context_ - whole < kCharLineContext &&
        whole > 0) {
        whole -= whole >= b_ ? b_ : whole;  // the last row; the lead-in row is shorter than b_
    }
    return whole;
}

bool TextDumpStream::Feed(const std::uint8_t* bytes, std::size_t size)
{
    if (!started_) {
        // The header row, as the paint draws it for any window.
        started_ = true;
        // The header is painted from an empty buffer with no visible lines, once, before the first
        // bytes.
        ViewState state = view_;
        DumpBuffer empty;
        PaintInputs in;
        in.dump = &empty;
        in.dumpAddress = base_;
        in.visibleLines = 0;
        in.addressDigits = digits_;
        PaintDump(state, in, list_);
        WritePaintRows(list_, columns_, marking_, 0, text_);
    }
    pending_.insert(pending_.end(), bytes, bytes + size);
    const std::size_t whole = WholeRowBytes();
    EmitRows(pending_.data() + context_, whole);
    const std::size_t written = context_ + whole;
    // Up to kCharLineContext bytes already written stay at the front of pending_ as context_, so
    // the next rows' characters can look back at them; the rest is erased.
    const std::size_t keep = std::min(written, kCharLineContext);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written - keep));
    context_ = keep;
    FlushText(false);
    return static_cast<bool>(out_);
}

// Emits every remaining byte and writes all held text. A stream never fed still prints its header
// through an empty Feed.
bool TextDumpStream::Finish()
{
    if (!started_ && !Feed(nullptr, 0)) return false;
    EmitRows(pending_.data() + context_, pending_.size() - context_);
    pending_.clear();
    context_ = 0;
    FlushText(true);
    return static_cast<bool>(out_);
}

void TextDumpStream::EmitRows(const std::uint8_t* bytes, std::size_t size)
{
    // emitBase_ and emitOffset_ tie pointers into this call's bytes to region offsets, which
    // CharLine needs.
    emitBase_ = bytes;
    emitOffset_ = offset_;
    while (size > 0) {
        // A batch starts on a row: the lead-in row first when the region starts here.
        std::size_t batch = offset_ == 0 && s_ > 0 ? (b_ - s_) + (kBatchRows - 1) * b_ : kBatchRows * b_;
        batch = std::min(batch, size);
        if (marking_ == ChangeMarking::None) {
            FormatRows(bytes, batch);
        } else {
            PaintRows(bytes, batch);
        }
        bytes += batch;
        size -= batch;
        offset_ += batch;
        FlushText(false);
        // Stops at the first output failure, with offset_ already past the batch that failed.
        if (!out_) return;
    }
}

void TextDumpStream::FormatRows(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t done = 0;
    // The lead-in row's address is s_ before the region base, with s_ unknown positions ahead of
    // the bytes.
    if (offset_ == 0 && s_ > 0) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(b_ - s_, size));
        FormatRow(base_ - s_, s_, bytes, count);
        done = count;
    }
    while (done < size) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(b_, size - done));
        FormatRow(base_ + offset_ + done, 0, bytes + done, count);
        done += count;
    }
}

// Pads to the column unless the cursor is already past it, in which case the text follows straight
// on.
void TextDumpStream::Place(std::size_t column, const char* text, std::size_t size)
{
    if (column > cursor_) text_.append(column - cursor_, ' ');
    text_.append(text, size);
    cursor_ = std::max(cursor_, column) + size;
}

void TextDumpStream::FormatRow(Address rowAddress, std::uint32_t lead, const std::uint8_t* bytes, std::uint32_t count)
{
    const std::uint32_t positions = lead + count;
    cursor_ = 0;
    char address[16];
    // Only the low digits_ hex digits are shown: with 8 digits, 0x7FFD12345678 prints as 12345678.
    // At 16 digits no mask is made, since the shift would be 64 bits.
    Address a = digits_ >= 16 ? rowAddress : rowAddress & ((Address{1} << (4 * digits_)) - 1);
    for (int i = digits_ - 1; i >= 0; --i) {
        address[i] = kHexDigits[a & 0xF];
        a >>= 4;
    }
    Place(0, address, static_cast<std::size_t>(digits_));
    if (geometry_.showHex) {
        for (std::uint32_t p = 0; p < lead; ++p) Place(hexColumns_[p], "??", 2);
        for (std::uint32_t k = 0; k < count; ++k) {
            const char hex[2] = {kHexDigits[bytes[k] >> 4], kHexDigits[bytes[k] & 0xF]};
            Place(hexColumns_[lead + k], hex, 2);
        }
    }
    if (geometry_.showChar && view_.charEncoding != TextEncoding::kCp932) {
        if (charColumn_ > cursor_) text_.append(charColumn_ - cursor_, ' ');
        cursor_ = std::max(cursor_, charColumn_) +
                  AppendCharLine(view_.charEncoding, CharLine(bytes, count, lead), CharLineForm::kTerminal, text_);
    } else if (geometry_.showChar) {
        // On the code page 932 path, lead positions show '?', a lead and trail byte pair within
        // this row is kept as two bytes, and any other byte goes through kByteDisplay. A pair
        // split by the row end is not joined.
        charCell_.assign(lead, '?');
        bool ascii = true;
        const std::uint64_t* pairs = Cp932PairBits();
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint8_t c = bytes[k];
            if (k + 1 < count && IsCp932Pair(pairs, c, bytes[k + 1])) {
                charCell_ += static_cast<char>(c);
                charCell_ += static_cast<char>(bytes[k + 1]);
                ascii = false;
                ++k;
            } else {
                const char shown = kByteDisplay[c];
                ascii = ascii && (shown & 0x80) == 0;
                charCell_ += shown;
            }
        }
        if (charColumn_ > cursor_) text_.append(charColumn_ - cursor_, ' ');
        if (ascii) {
            text_ += charCell_;
        } else {
            AppendCp932AsUtf8(charCell_, text_);
        }
        // One terminal column per byte: a double-byte character is two bytes and shows wide.
        cursor_ = std::max(cursor_, charColumn_) + charCell_.size();
    }
    if (geometry_.showDword) {
        // Each word cell covers four positions, and any cell touching the lead-in shows question
        // marks.
        const std::uint32_t cells = (positions + 3) / 4;
        const std::uint32_t unknown = (lead + 3) / 4;
        for (std::uint32_t c = 0; c < cells; ++c) {
            char text[8];
            if (c < unknown) {
                std::memcpy(text, "????????", 8);
            } else {
                std::uint32_t value = 0;
                const std::uint32_t first = 4 * c;
                const std::uint32_t last = std::min(first + 3, positions - 1);
                // Little-endian: bytes 78 56 34 12 give 12345678. A short last cell uses only its
                // own bytes, so 34 12 gives 00001234.
                for (std::uint32_t p = last + 1; p-- > first;) value = value << 8 | bytes[p - lead];
                for (int i = 7; i >= 0; --i) {
                    text[i] = kHexDigits[value & 0xF];
                    value >>= 4;
                }
            }
            Place(wordColumns_[c], text, 8);
        }
    }
    if (geometry_.showDecimal) {
        for (std::uint32_t p = 0; p < lead; ++p) Place(decColumns_[p], "???", 3);
        for (std::uint32_t k = 0; k < count; ++k) {
            const unsigned v = bytes[k];
            // Right-aligned in three columns: 7 gives two spaces and 7, and 42 gives one space and
            // 42.
            const char text[3] = {v >= 100 ? static_cast<char>('0' + v / 100) : ' ',
                                  v >= 10 ? static_cast<char>('0' + v / 10 % 10) : ' ',
                                  static_cast<char>('0' + v % 10)};
            Place(decColumns_[lead + k], text, 3);
        }
    }
    text_ += '\n';
}

// Paints the batch as a window of its own, with a copy of the bytes as current and the callback's
// answer, possibly shorter, as previous. The shift applies only to the region's first batch. Rows
// are taken from DumpRowY(0) on, so the header painted for each batch is left out.
void TextDumpStream::PaintRows(const std::uint8_t* bytes, std::size_t size)
{
    DumpBuffer dump;
    if (!dump.current.Allocate(size)) return;
    std::memcpy(dump.current.mutableData(), bytes, size);
    dump.current.SetLength(size);
    if (previousBytes_ && dump.previous.Allocate(size)) {
        dump.previous.SetLength(previousBytes_(offset_, bytes, size, dump.previous.mutableData()));
    }
    ViewState state = view_;
    state.shiftBytes = offset_ == 0 ? s_ : 0;
    PaintInputs in;
    in.dump = &dump;
    in.dumpAddress = base_ + offset_;
    in.visibleLines = -1;
    in.addressDigits = digits_;
    PaintDump(state, in, list_);
    if (geometry_.showChar && view_.charEncoding != TextEncoding::kCp932) OverlayCharColumn(bytes, size);
    WritePaintRows(list_, columns_, marking_, DumpRowY(0), text_);
}

// Context before and after the row is bounded by kCharLineContext and by what pending_ holds.
// evenStart is the parity of the row's first byte's offset in the region.
CharLineBytes TextDumpStream::CharLine(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t lead) const
{
    // Every row's bytes lie in pending_, after the context kept from the rows written before.
    const std::uint8_t* begin = pending_.data();
    const std::uint8_t* end = begin + pending_.size();
    CharLineBytes line;
    line.bytes = bytes;
    line.count = count;
    line.lead = lead;
    line.before = std::min<std::size_t>(static_cast<std::size_t>(bytes - begin), kCharLineContext);
    line.after = std::min<std::size_t>(static_cast<std::size_t>(end - (bytes + count)), kCharLineContext);
    const Address offset = emitOffset_ + static_cast<Address>(bytes - emitBase_);
    line.evenStart = offset % 2 == 0;
    return line;
}

void TextDumpStream::OverlayCharColumn(const std::uint8_t* bytes, std::size_t size)
{
    // The batch was painted as a window of its own; its rows' Character column is drawn again
    // over it, read with the bytes on either side of the batch.
    std::size_t done = 0;
    std::int64_t row = 0;
    std::string text;
    // Each overlay output is appended after the painted ones at the Character column's x, so
    // WritePaintRows' last-drawn rule replaces the painted characters.
    auto overlay = [&](std::uint32_t lead, std::uint32_t count) {
        text.clear();
        (void)AppendCharLine(view_.charEncoding, CharLine(bytes + done, count, lead), CharLineForm::kGrid, text);
        const auto at = static_cast<std::uint32_t>(list_.bytes.size());
        list_.bytes += text;
        TextOutput output;
        output.x = geometry_.xChar;
        output.y = DumpRowY(row);
        output.offset = at;
        output.count = static_cast<std::uint32_t>(text.size());
        output.text = dump_colour::kText;
        output.background = dump_colour::kBackground;
        output.utf8 = true;
        list_.outputs.push_back(output);
        done += count;
        ++row;
    };
    if (offset_ == 0 && s_ > 0) overlay(s_, static_cast<std::uint32_t>(std::min<std::size_t>(b_ - s_, size)));
    while (done < size) overlay(0, static_cast<std::uint32_t>(std::min<std::size_t>(b_, size - done)));
}

void TextDumpStream::FlushText(bool force)
{
    // The held text is cleared even when out has failed, so memory stays bounded.
    if (text_.empty() || (!force && text_.size() < kTextFlush)) return;
    if (out_) out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
}

}  // namespace kx
