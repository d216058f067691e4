#include "dumpview/CharEncoding.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <span>

namespace kx {

namespace {

struct NamedEncoding {
    std::string_view name;
    TextEncoding encoding;
};
// Compared with hyphens and underscores dropped, in lower case.
constexpr std::array kNames{
    NamedEncoding{"cp932", TextEncoding::kCp932}, NamedEncoding{"shiftjis", TextEncoding::kCp932},
    NamedEncoding{"sjis", TextEncoding::kCp932},  NamedEncoding{"windows932", TextEncoding::kCp932},
    NamedEncoding{"utf8", TextEncoding::kUtf8},   NamedEncoding{"utf16le", TextEncoding::kUtf16Le},
    NamedEncoding{"ascii", TextEncoding::kAscii}, NamedEncoding{"usascii", TextEncoding::kAscii},
};

bool Printable(UChar32 c)
{
    if (c >= 0x20 && c < 0x7F) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
            return false;
        default:
            return true;
    }
}

bool Wide(UChar32 c)
{
    if (c < 0x1100) return false;
    const std::int32_t width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

// Writes the positions of one line.
class LineWriter {
public:
    LineWriter(CharLineForm form, std::string& out) : form_(form), out_(out) {}

    void Byte(char c)
    {
        out_ += c;
        ++columns_;
    }
    // A character at its first position and blank positions for the rest of it on this line.
    void Character(UChar32 c, std::uint32_t blanks)
    {
        char bytes[U8_MAX_LENGTH];
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(bytes, n, U8_MAX_LENGTH, c, error);
        if (error) {
            Byte('.');
            Blanks(blanks, '.');
            return;
        }
        out_.append(bytes, static_cast<std::size_t>(n));
        const bool wide = form_ == CharLineForm::kTerminal && Wide(c);
        columns_ += wide ? 2 : 1;
        if (wide && blanks > 0) --blanks;
        Blanks(blanks, ' ');
    }
    void Blanks(std::uint32_t n, char c)
    {
        out_.append(n, c);
        columns_ += n;
    }
    [[nodiscard]] std::uint32_t Columns() const { return columns_; }

private:
    CharLineForm form_;
    std::string& out_;
    std::uint32_t columns_ = 0;
};

// Reads of the line's bytes with their context: index 0 is the line's first byte, negative
// indexes reach back into the window, indexes from count on reach ahead.
class Window {
public:
    explicit Window(const CharLineBytes& line) : line_(line) {}
    [[nodiscard]] bool Has(std::int64_t i) const
    {
        return i >= -static_cast<std::int64_t>(line_.before) &&
               i < static_cast<std::int64_t>(line_.count) + static_cast<std::int64_t>(line_.after);
    }
    [[nodiscard]] std::uint8_t At(std::int64_t i) const { return line_.bytes[i]; }
    // Bytes readable from i on.
    [[nodiscard]] std::int32_t Ahead(std::int64_t i) const
    {
        const std::int64_t end = static_cast<std::int64_t>(line_.count) + static_cast<std::int64_t>(line_.after);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(end - i, 0, 8));
    }

private:
    const CharLineBytes& line_;
};

// The character at i: its code point and length, or a negative code point.
UChar32 Utf8At(const Window& w, std::int64_t i, std::int32_t& length)
{
    const std::int32_t available = w.Ahead(i);
    if (available <= 0) return -1;
    std::uint8_t bytes[8];
    for (std::int32_t k = 0; k < available; ++k) bytes[k] = w.At(i + k);
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, at, available, c);
    length = at;
    return c;
}

std::uint32_t Utf8Line(const CharLineBytes& line, LineWriter& out)
{
    const Window w(line);
    const std::int64_t count = line.count;
    std::int64_t k = 0;
    // A line that starts with a trail byte may continue a character begun on the line before.
    if (count > 0 && U8_IS_TRAIL(w.At(0))) {
        for (std::int64_t back = 1; back <= 3 && w.Has(-back); ++back) {
            if (U8_IS_TRAIL(w.At(-back))) continue;
            std::int32_t length = 0;
            const UChar32 c = Utf8At(w, -back, length);
            if (c >= 0 && Printable(c) && length > back) {
                k = std::min<std::int64_t>(length - back, count);
                out.Blanks(static_cast<std::uint32_t>(k), ' ');
            }
            break;
        }
    }
    while (k < count) {
        const std::uint8_t b = w.At(k);
        if (b < 0x80) {
            out.Byte(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
            ++k;
            continue;
        }
        std::int32_t length = 0;
        const UChar32 c = Utf8At(w, k, length);
        if (c < 0 || !Printable(c)) {
            out.Byte('.');
            ++k;
            continue;
        }
        const auto blanks = static_cast<std::uint32_t>(std::min<std::int64_t>(length - 1, count - k - 1));
        out.Character(c, blanks);
        k += 1 + blanks;
    }
    return out.Columns();
}

std::uint16_t Unit(const Window& w, std::int64_t i)
{
    return static_cast<std::uint16_t>(w.At(i) | w.At(i + 1) << 8);
}

// The character whose first unit is at i (a unit boundary): its code point and length in bytes,
// or a negative code point (an unpaired surrogate, a unit cut by the window's end).
UChar32 Utf16At(const Window& w, std::int64_t i, std::int32_t& length)
{
    length = 2;
    if (!w.Has(i) || !w.Has(i + 1)) {
        length = 1;
        return -1;
    }
    const std::uint16_t u = Unit(w, i);
    if (!U16_IS_SURROGATE(u)) return u;
    if (U16_IS_TRAIL(u) || !w.Has(i + 3)) return -1;
    const std::uint16_t trail = Unit(w, i + 2);
    if (!U16_IS_TRAIL(trail)) return -1;
    length = 4;
    return U16_GET_SUPPLEMENTARY(u, trail);
}

std::uint32_t Utf16Line(const CharLineBytes& line, LineWriter& out)
{
    const Window w(line);
    const std::int64_t count = line.count;
    std::int64_t k = 0;
    // A character whose first unit lies on the line before may cover the first positions: one
    // that starts one or three bytes back on a line starting between units, two bytes back (a
    // pair) on one starting at a unit.
    const std::array<std::int64_t, 2> odd{-1, -3};
    const std::array<std::int64_t, 1> even{-2};
    const std::span<const std::int64_t> starts =
        line.evenStart ? std::span<const std::int64_t>(even) : std::span<const std::int64_t>(odd);
    for (const std::int64_t start : starts) {
        if (!w.Has(start)) break;
        std::int32_t length = 0;
        const UChar32 c = Utf16At(w, start, length);
        if (c < 0 || start + length <= 0) continue;
        k = std::min<std::int64_t>(start + length, count);
        out.Blanks(static_cast<std::uint32_t>(k), Printable(c) ? ' ' : '.');
        break;
    }
    // The second byte of a unit that is no character.
    if (k == 0 && !line.evenStart && count > 0) {
        out.Byte('.');
        k = 1;
    }
    while (k < count) {
        std::int32_t length = 0;
        const UChar32 c = Utf16At(w, k, length);
        if (c < 0 || !Printable(c)) {
            const std::int64_t dots = std::min<std::int64_t>(c < 0 ? length : 2, count - k);
            out.Blanks(static_cast<std::uint32_t>(dots), '.');
            k += dots;
            continue;
        }
        const auto blanks = static_cast<std::uint32_t>(std::min<std::int64_t>(length - 1, count - k - 1));
        out.Character(c, blanks);
        k += 1 + blanks;
    }
    return out.Columns();
}

}  // namespace

std::string_view TextEncodingName(TextEncoding encoding)
{
    switch (encoding) {
        case TextEncoding::kCp932:
            return "cp932";
        case TextEncoding::kUtf8:
            return "utf-8";
        case TextEncoding::kUtf16Le:
            return "utf-16le";
        case TextEncoding::kAscii:
            return "ascii";
    }
    return "cp932";
}

std::optional<TextEncoding> ParseTextEncoding(std::string_view name)
{
    std::string folded;
    for (const char c : name) {
        if (c == '-' || c == '_') continue;
        folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const NamedEncoding& n : kNames) {
        if (n.name == folded) return n.encoding;
    }
    return std::nullopt;
}

TextEncoding DefaultTextEncoding(Language language)
{
    return language == Language::English ? TextEncoding::kUtf8 : TextEncoding::kCp932;
}

std::uint32_t AppendCharLine(TextEncoding encoding, const CharLineBytes& line, CharLineForm form, std::string& out)
{
    LineWriter writer(form, out);
    writer.Blanks(line.lead, '?');
    switch (encoding) {
        case TextEncoding::kUtf8:
            return Utf8Line(line, writer);
        case TextEncoding::kUtf16Le:
            return Utf16Line(line, writer);
        case TextEncoding::kAscii:
        case TextEncoding::kCp932:
            break;
    }
    for (std::uint32_t k = 0; k < line.count; ++k) {
        const std::uint8_t b = line.bytes[k];
        writer.Byte(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
    }
    return writer.Columns();
}

std::uint32_t AppendGridAsTerminal(std::string_view grid, std::string& out)
{
    std::uint32_t columns = 0;
    bool dropBlank = false;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(grid.size());) {
        const std::int32_t first = i;
        UChar32 c = 0;
        U8_NEXT(grid.data(), i, static_cast<std::int32_t>(grid.size()), c);
        if (dropBlank && c == ' ') {
            dropBlank = false;
            continue;
        }
        dropBlank = c >= 0 && Wide(c);
        out.append(grid.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(i - first)));
        columns += dropBlank ? 2 : 1;
    }
    return columns;
}

}  // namespace kx
