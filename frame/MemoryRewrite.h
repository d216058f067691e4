#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "memory/Records.h"
#include "ui/DialogTemplate.h"

namespace kx {

class CKestreluxDoc;

inline constexpr int kRewriteRows = 16;
inline constexpr std::uint16_t kNoNewValue = 0xFFFF;
inline constexpr int kRewriteFirstLabelId = 1019;
inline constexpr int kRewriteFirstEditId = 1018;
// Label and edit ids of row i (row 0 has its own pair).
[[nodiscard]] constexpr int RewriteLabelId(int row)
{
    return row == 0 ? kRewriteFirstLabelId : 1020 + 2 * row;
}
[[nodiscard]] constexpr int RewriteEditId(int row)
{
    return row == 0 ? kRewriteFirstEditId : 1021 + 2 * row;
}

inline constexpr int kRewriteClassicDigits = 8;
// A character of the dialog's fixed-pitch font is four dialog units wide.
inline constexpr int kRewriteUnitsPerChar = 4;

// Dialog resource 147 for a source of addressDigits digits: OK, Cancel, then the label and the
// edit of rows 0 to 15. The classic labels fit "9999:9999 00 -> 99" and the edits two digits;
// both are widened to hold a four-digit value (FFFF leaves a row alone) and the labels, for 12
// digits, three groups of four; the right column and the dialog move out by as much.
[[nodiscard]] const DialogTemplate& MemoryRewriteDialog(int addressDigits);

// Where the dialog's rows lie in the dump image: row 0 at address, image offset `offset`.
struct RewriteWindow {
    Address address = 0;
    std::size_t offset = 0;
    int rows = kRewriteRows;
    friend bool operator==(const RewriteWindow&, const RewriteWindow&) = default;
};

// The rows from the selected byte on, moved back so they end at the image's last byte. An image
// shorter than 16 bytes gives one row per byte. nullopt without a selected byte or image bytes.
[[nodiscard]] std::optional<RewriteWindow> PlaceRewriteRows(Address selectedAddress, Address selectedOffset,
                                                            Address imageLength);

// An address as the row labels show it: 8 digits as "%04X:%04X", wider ones as groups of four
// joined by colons.
[[nodiscard]] std::string FormatRewriteAddress(Address address, int addressDigits);

// The edit text read as "%hX" reads it: blanks skipped, an optional sign and 0x, hexadecimal
// digits up to the first other character, kept as an unsigned 16-bit value; 0 when no number.
[[nodiscard]] std::uint16_t ParseHexShort(std::string_view text);

// What Enter in a row does with the edit's text.
enum class RewriteEntry : std::uint8_t {
    Accepted,  // the row takes the value
    Empty,     // nothing typed: refused with "入力されていません。"
    Invalid,   // not a hexadecimal number: refused with "不正な入力値です"
};
// A row's text is blanks, an optional 0x, and hexadecimal digits, then blanks. Anything else
// would be read as some other number ("ZZ" as 00, "1G" as 01) and written as the user never typed.
[[nodiscard]] RewriteEntry CheckRewriteText(std::string_view text);

// What the dialog does with a key it sees before its own handling.
enum class RewriteKey : std::uint8_t { Escape, Enter, Other };
enum class RewriteKeyAction : std::uint8_t { Pass, Swallow, EnterRow };
// focusedRow: the row whose edit has the focus, -1 for any other control.
[[nodiscard]] RewriteKeyAction ClassifyRewriteKey(RewriteKey key, int focusedRow);

// CMemoryRewriteDlg apart from its widgets.
class MemoryRewriteLogic {
public:
    // Rows beyond oldBytes.size() (at most 16) are not shown.
    MemoryRewriteLogic(Address address, std::span<const std::uint8_t> oldBytes, int addressDigits);

    [[nodiscard]] Address RowAddress(int row) const { return address_ + static_cast<Address>(row); }
    [[nodiscard]] int Rows() const { return rows_; }
    [[nodiscard]] std::string LabelText(int row) const;
    // Enter in the edit of row: a hexadecimal text becomes the row's new value, the label changes
    // and OK is enabled; the widget then empties the edit. An empty or invalid text changes
    // nothing (the widget says why and leaves the text to be corrected). Rows beyond Rows() are
    // ignored (Accepted, nothing changes).
    [[nodiscard]] RewriteEntry Enter(int row, std::string_view text);
    [[nodiscard]] bool OkEnabled() const { return okEnabled_; }
    [[nodiscard]] const std::array<std::uint16_t, kRewriteRows>& NewValues() const { return newValues_; }
    [[nodiscard]] Address FirstAddress() const { return address_; }

private:
    Address address_;
    int digits_;
    int rows_;
    std::array<std::uint16_t, kRewriteRows> oldValues_{};
    std::array<std::uint16_t, kRewriteRows> newValues_{};
    std::array<bool, kRewriteRows> entered_{};  // FFFF typed counts as not entered but shows
    bool okEnabled_ = false;
};

struct RewriteResult {
    int result = 1;      // 1 when every entered row was written
    int failedRows = 0;  // rows whose byte could not be written (or, after an unanswered row, was not tried)
    Address firstFailed = 0;
    // Over a link: the row whose request was not answered (its outcome is unknown); the rows
    // after it were not tried.
    std::optional<Address> unanswered;
};

// Writes the entered rows through the document's current source, one row at a time so a
// failure of any row is reported even when a later row succeeds. Over a link the rewrite stops
// at the first row whose request is not answered: each further row would wait as long.
[[nodiscard]] RewriteResult WriteRewrite(CKestreluxDoc& doc, Address address, std::span<const std::uint16_t> newValues);

// The failure box's second line: how many bytes were not written, and the first of them.
[[nodiscard]] std::string RewriteFailureDetail(const RewriteResult& result, int addressDigits);

}  // namespace kx
