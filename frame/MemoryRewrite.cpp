/*
 * Builds the memory rewrite dialog and the logic behind it: two constexpr dialog layouts, the
 * placement of up to 16 rows over the dump image, the parsing and checking of each row's hex text,
 * and the write-back. MemoryRewriteLogic holds an old and a new value per row. Enter validates the
 * text with CheckRewriteText before ParseHexShort stores it, so only accepted text reaches the
 * parser. NewValues then goes to WriteRewrite, where kNoNewValue marks untouched rows, and
 * RewriteFailureDetail turns the result into the failure text.
 */
#include "frame/MemoryRewrite.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "document/KestreluxDoc.h"
#include "dumpview/AddressDlg.h"

namespace kx {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The controls are OK, Cancel, then a label and an edit per row: 2 + 2 * 16 = 34.
constexpr std::size_t kRewriteControlCount = 2 + 2 * kRewriteRows;
constexpr int kClassicEditWidth = 13;
constexpr int kRewriteEditDigits = 4;

// The classic layout, its labels `extra` and its edits `editExtra` dialog units wider; every
// control to the right moves out by as much.
constexpr std::array<DialogControl, kRewriteControlCount> RewriteControls(int extra, int editExtra)
{
    std::array<DialogControl, kRewriteControlCount> controls{};
    // Both columns' labels and edits grow, so the Cancel button and the right edge move by twice
    // the sum of both widenings.
    const int grow = 2 * extra + 2 * editExtra;
    controls[0] = {.id = kIdOk,
                   .kind = ControlKind::DefaultButton,
                   .text = Text{"OK", "OK"},
                   .x = 7,
                   .y = 120,
                   .width = 50,
                   .height = 14,
                   .style = control_style::kDisabled};
    controls[1] = {.id = kIdCancel,
                   .kind = ControlKind::Button,
                   .text = Text{"ｷｬﾝｾﾙ", "Cancel"},
                   .x = 163 + grow,
                   .y = 120,
                   .width = 50,
                   .height = 14};
    for (int i = 0; i < kRewriteRows; ++i) {
        const bool right = i >= 8;
        const int line = right ? i - 8 : i;
        // Controls 2k and 2k + 1 are row k's label and edit; for example, row 8 sits at indices 18
        // and 19.
        const auto at = static_cast<std::size_t>(2 + 2 * i);
        controls[at] = {.id = RewriteLabelId(i),
                        .kind = ControlKind::Static,
                        .text = Text{"9999:9999 00 -> 99", "9999:9999 00 -> 99"},
                        .x = right ? 114 + extra + editExtra : 7,
                        .y = 18 + 12 * line,
                        .width = 73 + extra,
                        .height = 8};
        controls[at + 1] = {.id = RewriteEditId(i),
                            .kind = ControlKind::Edit,
                            .x = right ? 190 + 2 * extra + editExtra : 83 + extra,
                            .y = 16 + 12 * line,
                            .width = kClassicEditWidth + editExtra,
                            .height = 12,
                            .style = control_style::kNoAutoHScroll,
                            .maxLength = kRewriteEditDigits};
    }
    return controls;
}

// A new value of up to four digits ("-> FFFF") is two characters longer than the classic text,
// and the edit takes only what fits, so it holds four digits too. "XXXX:XXXX:XXXX" is five
// characters longer than "XXXX:XXXX".
constexpr int kValueExtra = 2 * kRewriteUnitsPerChar;
// kEditExtra is 12 units, enough for three more characters, so the edit holds four digits.
constexpr int kEditExtra = 3 * kRewriteUnitsPerChar;
// kWideExtra = 8 + 20 = 28 units.
constexpr int kWideExtra = kValueExtra + 5 * kRewriteUnitsPerChar;
constexpr int kClassicWidth = 220;
constexpr auto kClassicControls = RewriteControls(kValueExtra, kEditExtra);
constexpr auto kWideControls = RewriteControls(kWideExtra, kEditExtra);
// The classic width is 220 + 16 + 24 = 260 units and the wide one is 220 + 56 + 24 = 300.
constexpr DialogTemplate kClassicDialog{
    Text{"メモリ書き換え", "Rewrite Memory"},         kGothicFace, 9,
    kClassicWidth + 2 * kValueExtra + 2 * kEditExtra, 141,         kClassicControls};
constexpr DialogTemplate kWideDialog{Text{"メモリ書き換え", "Rewrite Memory"},        kGothicFace, 9,
                                     kClassicWidth + 2 * kWideExtra + 2 * kEditExtra, 141,         kWideControls};

}  // namespace

const DialogTemplate& MemoryRewriteDialog(int addressDigits)
{
    // Addresses of up to 8 digits get the classic dialog; longer ones get the wide one.
    return addressDigits <= kRewriteClassicDigits ? kClassicDialog : kWideDialog;
}

std::optional<RewriteWindow> PlaceRewriteRows(Address selectedAddress, Address selectedOffset, Address imageLength)
{
    // No selection, an empty image or an offset past the image's end yields no rows.
    if (selectedAddress == 0 || imageLength == 0 || selectedOffset >= imageLength) return std::nullopt;
    // An image shorter than 16 bytes gives one row per byte.
    const Address rows = std::min<Address>(kRewriteRows, imageLength);
    Address address = selectedAddress;
    Address offset = selectedOffset;
    // Keep every row inside the image: the rows then end at its last byte.
    if (offset + rows > imageLength) {
        // Example: for a 100-byte image at offset 90, 90 + 16 = 106 > 100, so back is 6. The rows
        // then start at offset 84 (and address minus 6) and end at byte 99.
        const Address back = offset + rows - imageLength;
        address -= back;
        offset -= back;
    }
    return RewriteWindow{address, static_cast<std::size_t>(offset), static_cast<int>(rows)};
}

std::string FormatRewriteAddress(Address address, int addressDigits)
{
    char buffer[32];
    int n = 0;
    // Up to 8 digits show the low 32 bits as two groups. Wider addresses add bits 32 to 47 in
    // front, so 0x123456789ABC shows as 1234:5678:9ABC.
    if (addressDigits <= 8) {
        n = std::snprintf(buffer, sizeof buffer, "%04X:%04X", static_cast<unsigned>((address >> 16) & 0xFFFF),
                          static_cast<unsigned>(address & 0xFFFF));
    } else {
        n = std::snprintf(buffer, sizeof buffer, "%04X:%04X:%04X", static_cast<unsigned>((address >> 32) & 0xFFFF),
                          static_cast<unsigned>((address >> 16) & 0xFFFF), static_cast<unsigned>(address & 0xFFFF));
    }
    // A failed snprintf yields an empty string instead of a negative length.
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::uint16_t ParseHexShort(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    // A sign followed by another sign, a blank or nothing gives 0, so "- 5" and "+-5" are not
    // numbers.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
        // One sign, and the digits right after it.
        if (i >= text.size() || text[i] == '+' || text[i] == '-' || IsBlank(text[i])) return 0;
    }
    // The rest of the text goes to ParseHexNumber; when it finds no number the result is 0.
    const std::optional<HexNumber> number = ParseHexNumber(text.substr(i));
    if (!number) return 0;
    // The conversion saturates a number too long for it; the short keeps the low 16 bits.
    if (!number->fits) return 0xFFFF;
    // A minus sign negates in two's complement before truncation: "-1" gives 0xFFFF and "-10"
    // gives 0xFFF0.
    const Address value = negative ? ~number->value + 1 : number->value;
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

RewriteEntry CheckRewriteText(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return RewriteEntry::Empty;
    // The 0x prefix is dropped only when characters follow it, so a bare "0x" is kept and rejected
    // because x is not a hex digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // Every remaining character must be a hex digit, so inner blanks as in "1 2" make the text
    // Invalid.
    const bool hex = std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
    return hex ? RewriteEntry::Accepted : RewriteEntry::Invalid;
}

RewriteKeyAction ClassifyRewriteKey(RewriteKey key, int focusedRow)
{
    switch (key) {
        // Escape is always swallowed. Enter becomes a row entry only while a row's edit has the
        // focus; otherwise it is swallowed as well.
        case RewriteKey::Escape:
            return RewriteKeyAction::Swallow;
        case RewriteKey::Enter:
            return focusedRow >= 0 && focusedRow < kRewriteRows ? RewriteKeyAction::EnterRow
                                                                : RewriteKeyAction::Swallow;
        case RewriteKey::Other:
            return RewriteKeyAction::Pass;
    }
    // This return is reached only for a value outside the listed enumerators.
    return RewriteKeyAction::Pass;
}

MemoryRewriteLogic::MemoryRewriteLogic(Address address, std::span<const std::uint8_t> oldBytes, int addressDigits)
    : address_(address),
      digits_(addressDigits),
      rows_(static_cast<int>(std::min<std::size_t>(oldBytes.size(), kRewriteRows)))
{
    // Every new value starts as kNoNewValue, the marker WriteRewrite skips.
    newValues_.fill(kNoNewValue);
    for (int i = 0; i < rows_; ++i) oldValues_[static_cast<std::size_t>(i)] = oldBytes[static_cast<std::size_t>(i)];
}

std::string MemoryRewriteLogic::LabelText(int row) const
{
    // Any row up to 15 gets a label, even beyond rows_, where the old value reads as 0.
    if (row < 0 || row >= kRewriteRows) return {};
    const auto i = static_cast<std::size_t>(row);
    char values[32];
    // A label shows its value with all its digits, so 1FF stays 1FF.
    if (!entered_[i]) {
        std::snprintf(values, sizeof values, " %02X", static_cast<unsigned>(oldValues_[i]));
    } else {
        // An entered row shows its old and new values, for example "0040:1000 3F -> 1FF" for 8
        // digits.
        std::snprintf(values, sizeof values, " %02X -> %02X", static_cast<unsigned>(oldValues_[i]),
                      static_cast<unsigned>(newValues_[i]));
    }
    return FormatRewriteAddress(RowAddress(row), digits_) + values;
}

RewriteEntry MemoryRewriteLogic::Enter(int row, std::string_view text)
{
    // Rows outside rows_ return Accepted without storing anything.
    if (row < 0 || row >= rows_) return RewriteEntry::Accepted;
    const RewriteEntry check = CheckRewriteText(text);
    if (check != RewriteEntry::Accepted) return check;
    const auto i = static_cast<std::size_t>(row);
    // Typed text "FFFF" stores kNoNewValue: the row shows as entered and OK is enabled, but
    // WriteRewrite skips it.
    newValues_[i] = ParseHexShort(text);
    entered_[i] = true;
    okEnabled_ = true;
    return RewriteEntry::Accepted;
}

RewriteResult WriteRewrite(CKestreluxDoc& doc, Address address, std::span<const std::uint16_t> newValues)
{
    RewriteResult outcome;
    // The loop continues after a failed row, so later rows are still written.
    for (std::size_t i = 0; i < newValues.size(); ++i) {
        if (newValues[i] == kNoNewValue) continue;
        const std::uint16_t value = newValues[i];
        // A write counts as done only when the call reports exactly one value written.
        if (doc.WriteValues(address + i, std::span(&value, 1)) == 1) continue;
        // firstFailed records only the first failure.
        if (outcome.failedRows == 0) outcome.firstFailed = address + i;
        ++outcome.failedRows;
        outcome.result = 0;
        // Example: rows 2, 5 and 9 are entered, row 2 is written and row 5 gets no answer.
        // failedRows then becomes 2 and unanswered is address + 5.
        if (!doc.IsLocalSource() && doc.RemoteSource().LastOutcome() != RemoteOutcome::Answered) {
            outcome.unanswered = address + i;
            outcome.failedRows += static_cast<int>(std::count_if(newValues.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                                 newValues.end(),
                                                                 [](std::uint16_t v) { return v != kNoNewValue; }));
            break;
        }
    }
    return outcome;
}

std::string RewriteFailureDetail(const RewriteResult& result, int addressDigits)
{
    // With no failure there is no detail line.
    if (result.failedRows == 0) return {};
    constexpr Text kBytes{" バイトを書き込めませんでした(最初: ", " bytes could not be written (first: "};
    constexpr Text kOneByte{" バイトを書き込めませんでした(最初: ", " byte could not be written (first: "};
    constexpr Text kNoAnswer{"\n接続先から応答がありません: ", "\nThe peer did not answer: "};
    constexpr Text kUnknown{" は書き込まれたかどうか不明で、以降は書き込んでいません",
                            " may or may not have been written; nothing after it was written"};
    // The singular text is used for exactly one row. For example, 3 failures from 0040:1000 give
    // "3", the plural text and "0040:1000)".
    std::string detail = std::to_string(result.failedRows) +
                         std::string((result.failedRows == 1 ? kOneByte : kBytes).Get()) +
                         FormatRewriteAddress(result.firstFailed, addressDigits) + ")";
    // The unanswered address is added on a new line only when a link stopped answering.
    if (result.unanswered) {
        detail += std::string(kNoAnswer.Get()) + FormatRewriteAddress(*result.unanswered, addressDigits) +
                  std::string(kUnknown.Get());
    }
    return detail;
}

}  // namespace kx
