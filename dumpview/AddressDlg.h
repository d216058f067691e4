#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "document/Descriptions.h"  // FormatAddress
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "memory/Records.h"
#include "ui/DialogTemplate.h"
#include "ui/StringTable.h"

namespace kx {

class CKestreluxDoc;

// Dialog resource 133: the address edit and its up-down control.
inline constexpr int kAddressEditId = 1005;
inline constexpr int kAddressUpDownId = 1007;
[[nodiscard]] const DialogTemplate& AddressDialog();

enum class DialogOk {
    Close,   // the dialog closes with OK
    Refuse,  // show kMsgInvalidInput and stay open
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

// The file name at the end of a module's path.
[[nodiscard]] std::string_view ModuleBaseName(std::string_view path);

// A module-relative address as typed: a module's base name, "+" and a hexadecimal offset
// ("libc.so.6+1F0A0"). The text splits at its last "+", so names holding "+" keep them. A text
// whose part before the "+" is itself a hexadecimal number is no module-relative address: "%X"
// reads it as the classic dialog does.
struct ModuleAddressText {
    std::string_view module;
    std::string_view offset;
};
[[nodiscard]] std::optional<ModuleAddressText> SplitModuleAddress(std::string_view text);

// The start of the first module (modules ascend by start) with that base name plus the offset.
// Empty for an unknown module, an offset that is not wholly hexadecimal digits (an optional "0x",
// blanks around) and a sum beyond the address space.
[[nodiscard]] std::optional<Address> ResolveModuleAddress(const ModuleAddressText& text,
                                                          std::span<const ModuleEntry> modules);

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

    // The modules a module-relative address is looked up in; they outlive the dialog.
    void SetModules(std::span<const ModuleEntry> modules) { modules_ = modules; }

    // OK: the text read as "%X" (a text without a number keeps the value), or as a module-relative
    // address (an unknown module or a bad offset is refused), then the bounds.
    [[nodiscard]] DialogOk OnOk();

private:
    Address low_;
    Address high_;
    Address value_;
    Address position_;
    int digits_;
    std::string text_;
    std::span<const ModuleEntry> modules_;
};

// Step 1 of the display-address command: the dialog to run, or nothing when there is no
// document or no window has been read. Module-relative addresses resolve against the modules of
// the document's current source.
[[nodiscard]] std::optional<CAddressDlg> BeginDisplayAddress(const CKestreluxDoc* doc, const ViewState& state);
// After OK: scroll to the dialog's value and repaint.
[[nodiscard]] ViewResult FinishDisplayAddress(ViewState& state, const DumpContext& context, const CAddressDlg& dialog);

}  // namespace kx
