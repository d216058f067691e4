/*
 * Escapes text for printing to a terminal. EscapeTerminalText walks the input and asks
 * Utf8SequenceLength whether a valid, non-C1 UTF-8 sequence starts at the current byte. If so, it
 * copies the whole sequence; if not, AppendEscaped writes only that one byte as \xNN and the walk
 * moves on by a single byte. ShownArgument cuts the raw input first, then escapes it, and adds
 * "..." when it cut anything.
 */
#include "ui/TerminalText.h"

#include <cstdint>

namespace kx {

namespace {

void AppendEscaped(std::string& out, unsigned char byte)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    // High nibble first, then low nibble, so the byte 0x1B becomes the four characters \x1B.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// The length of the valid UTF-8 sequence at the start of text, or 0 when it is invalid
// (truncated, overlong, a surrogate, above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text)
{
    // Precondition: text is not empty, since text[0] is read unchecked; EscapeTerminalText calls
    // this only inside its non-empty loop.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // A lead byte that promises more bytes than remain counts as invalid, so a truncated tail is
    // escaped one byte at a time.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // The floor in least rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it
    // gives 0.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // C1 controls (U+0080 to U+009F): CSI and friends on some terminals.
    if (code >= 0x80 && code <= 0x9F) return 0;
    return length;
}

}  // namespace

std::string EscapeTerminalText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        const std::size_t length = Utf8SequenceLength(text);
        // ASCII control bytes come back with length 1, so they need this separate test. On any
        // failure only the lead byte is escaped; a valid sequence right after a bad byte is still
        // kept.
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            AppendEscaped(out, byte);
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

std::string ShownArgument(std::string_view text, std::size_t maxBytes)
{
    // The cut counts input bytes before escaping. It can split a UTF-8 sequence, whose leftover
    // bytes are then escaped, and the result can be longer than maxBytes because each escaped byte
    // takes four characters.
    std::string shown = EscapeTerminalText(text.substr(0, maxBytes));
    if (text.size() > maxBytes) shown += "...";
    return shown;
}

}  // namespace kx
