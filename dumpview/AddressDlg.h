#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/Descriptions.h"  // FormatAddress
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "memory/Records.h"

namespace kx {

class CKestreluxDoc;

// The refusal of an address or a pattern the dialog cannot take: an exclamation box with an OK
// button; the dialog stays open.
inline constexpr std::string_view kInvalidInputText = "不正な入力値です";
inline constexpr std::string_view kInvalidInputCaption = "確認";

enum class DialogOk {
    Close,   // the dialog closes with OK
    Refuse,  // show kInvalidInputText / kInvalidInputCaption and stay open
};

// Reads text as scanf's "%X" does: leading blanks, an optional sign and "0x", then hex digits up
// to the first other character. Empty when the text holds no hexadecimal number.
struct HexNumber {
    Address value = 0;
    bool fits = true;  // false for a negative number or one beyond 64 bits
};
[[nodiscard]] std::optional<HexNumber> ParseHexNumber(std::string_view text);

// The value of one hexadecimal digit, or -1 for any other character.
[[nodiscard]] int HexDigitValue(char c);

// The display-address dialog: an edit box with an up-down control over low .. high - 1.
class CAddressDlg {
public:
    // The control starts at the opening value (clamped into its range) so that the arrows step
    // from the address shown.
    CAddressDlg(Address low, Address high, Address value, int digits);

    [[nodiscard]] const std::string& Text() const { return text_; }
    // What the user typed into the edit box.
    void SetText(std::string text) { text_ = std::move(text); }
    [[nodiscard]] Address Value() const { return value_; }
    [[nodiscard]] Address Low() const { return low_; }
    [[nodiscard]] Address High() const { return high_; }
    // The up-down control's position and range (low .. high - 1).
    [[nodiscard]] Address Position() const { return position_; }

    // An arrow of the up-down control; the edit text follows only while the stepped value lies in
    // the window. The control itself moves, clamped into its range.
    void OnDeltaPos(std::int64_t delta);

    // OK: the text read as "%X" (a text without a number keeps the value), then the bounds.
    [[nodiscard]] DialogOk OnOk();

private:
    Address low_;
    Address high_;
    Address value_;
    Address position_;
    int digits_;
    std::string text_;
};

// Step 1 of the display-address command: the dialog to run, or nothing when there is no
// document or no window has been read.
[[nodiscard]] std::optional<CAddressDlg> BeginDisplayAddress(const CKestreluxDoc* doc, const ViewState& state);
// After OK: scroll to the dialog's value and repaint.
[[nodiscard]] ViewResult FinishDisplayAddress(ViewState& state, const DumpContext& context, const CAddressDlg& dialog);

}  // namespace kx
