/*
 * Runs the go-to-address dialog over the dump window. BeginDisplayAddress takes the window's
 * range, the address at the top of the view and the current source's modules; the frame feeds
 * typed text and arrow steps into the dialog; OnOk turns the text into an address and checks that
 * it lies in [low, high); FinishDisplayAddress scrolls there. Text whose part before the last '+'
 * is a non-hexadecimal name is read as a module-relative address, and any other text is read as
 * scanf's "%X" reads it. Address arithmetic is checked, so no step or sum wraps around the 64-bit
 * space.
 */
#include "dumpview/AddressDlg.h"

#include <array>

#include "document/KestreluxDoc.h"

namespace kx {

namespace {

namespace cs = control_style;

// Controls in dialog units, each caption given in both languages; the static label beside the edit
// marks its text as hexadecimal.
constexpr std::array kAddressControls{
    DialogControl{kAddressEditId, ControlKind::Edit, "", 7, 11, 86, 12, cs::kRightAlign},
    DialogControl{kAddressUpDownId, ControlKind::UpDown, "", 80, 7, 9, 23,
                  cs::kAutoBuddy | cs::kAlignRight | cs::kArrowKeys},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 26, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 58, 26, 50, 14},
    DialogControl{-1, ControlKind::Static, Text{"HEX", "HEX"}, 94, 13, 14, 8},
};
constexpr DialogTemplate kAddressDialog{
    Text{"表示アドレス指定", "Go to Address"}, kPGothicFace, 9, 115, 47, kAddressControls};

// The six characters isspace accepts in the C locale, tested directly so the current locale cannot
// change the result.
[[nodiscard]] bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[nodiscard]] std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Wholly hexadecimal digits after an optional "0x", within 64 bits.
[[nodiscard]] std::optional<Address> StrictHex(std::string_view text)
{
    text = TrimBlanks(text);
    // The prefix is dropped only when something follows it, so "0x" alone is kept and then fails
    // on 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    Address value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        // A value above UINT64_MAX >> 4 would lose its top bits in the shift. Leading zeros still
        // pass, but with 17 significant digits, e.g. "10000000000000000", the 17th digit is
        // refused.
        if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
        value = (value << 4) | static_cast<Address>(digit);
    }
    return value;
}

}  // namespace

const DialogTemplate& AddressDialog()
{
    return kAddressDialog;
}

std::string_view ModuleBaseName(std::string_view path)
{
    // Only '/' separates; a path without one is its own base name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<ModuleAddressText> SplitModuleAddress(std::string_view text)
{
    const std::size_t plus = text.rfind('+');
    if (plus == std::string_view::npos) return std::nullopt;
    const std::string_view module = TrimBlanks(text.substr(0, plus));
    // A hexadecimal left side such as "abc+10" is not a module name, so OnOk reads it with
    // ParseHexNumber as 0xABC, stopping at '+'.
    if (module.empty() || StrictHex(module)) return std::nullopt;
    return ModuleAddressText{module, text.substr(plus + 1)};
}

std::optional<Address> ResolveModuleAddress(const ModuleAddressText& text, std::span<const ModuleEntry> modules)
{
    const std::optional<Address> offset = StrictHex(text.offset);
    if (!offset) return std::nullopt;
    for (const ModuleEntry& module : modules) {
        // Base names must match exactly, and the first module that matches decides the result.
        if (ModuleBaseName(module.path.View()) != text.module) continue;
        // The sum is refused instead of wrapping past the top of the address space.
        if (module.start > UINT64_MAX - *offset) return std::nullopt;
        return module.start + *offset;
    }
    return std::nullopt;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<HexNumber> ParseHexNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" is a prefix only when a digit follows; "0xZ" is the number 0, as scanf reads it.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }
    // A digit must follow any blanks, sign and prefix, so "-", "" or "0x" followed by blanks
    // yields no number.
    if (i >= text.size() || HexDigitValue(text[i]) < 0) return std::nullopt;

    HexNumber number;
    for (; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) break;
        // After an overflow the loop keeps consuming digits so parsing still stops where scanf
        // would; the value then holds only the low 64 bits, and OnOk never uses it.
        if (number.value > (UINT64_MAX >> 4)) number.fits = false;
        number.value = (number.value << 4) | static_cast<Address>(digit);
    }
    // "-0" is zero and fits; any other negative number is marked rather than wrapped as scanf
    // would wrap it.
    if (negative && number.value != 0) number.fits = false;
    return number;
}

CAddressDlg::CAddressDlg(Address low, Address high, Address value, int digits)
    : low_(low), high_(high), value_(value), position_(value), digits_(digits), text_(FormatAddress(value, digits))
{
    // With an empty window (low >= high), high - 1 is no bound, so the position keeps the opening
    // value.
    if (low_ < high_) {
        if (position_ < low_) position_ = low_;
        if (position_ > high_ - 1) position_ = high_ - 1;
    }
}

void CAddressDlg::OnDeltaPos(std::int64_t delta)
{
    // position + delta without wrapping: saturate at the ends of the address space.
    bool exact = true;
    Address stepped = 0;
    if (delta < 0) {
        // Computes the magnitude of delta without negating INT64_MIN: delta = -5 gives 4 + 1 = 5.
        const Address magnitude = static_cast<Address>(-(delta + 1)) + 1;
        exact = position_ >= magnitude;
        stepped = exact ? position_ - magnitude : 0;
    } else {
        const auto magnitude = static_cast<Address>(delta);
        exact = position_ <= UINT64_MAX - magnitude;
        stepped = exact ? position_ + magnitude : UINT64_MAX;
    }
    // For example, position 0x1000 in [0x1000, 0x2000) stepped by -1 gives 0xFFF: the text stays
    // unchanged, and the position is clamped back to 0x1000.
    if (exact && stepped >= low_ && stepped < high_) text_ = FormatAddress(stepped, digits_);
    if (low_ < high_) {
        if (stepped < low_) stepped = low_;
        if (stepped > high_ - 1) stepped = high_ - 1;
        position_ = stepped;
    }
}

DialogOk CAddressDlg::OnOk()
{
    // The module-relative form is tried first; only text it rejects is read as a plain number.
    if (const std::optional<ModuleAddressText> relative = SplitModuleAddress(text_)) {
        const std::optional<Address> address = ResolveModuleAddress(*relative, modules_);
        if (!address) return DialogOk::Refuse;
        value_ = *address;
    } else if (const std::optional<HexNumber> number = ParseHexNumber(text_)) {
        // A number no address can be is refused as it stands, never wrapped into the window.
        if (!number->fits) return DialogOk::Refuse;
        value_ = number->value;
    }
    // Text holding no number leaves value_ at the opening address, which must still lie in the
    // window.
    if (value_ < low_ || value_ >= high_) return DialogOk::Refuse;
    return DialogOk::Close;
}

std::optional<CAddressDlg> BeginDisplayAddress(const CKestreluxDoc* doc, const ViewState& state)
{
    if (doc == nullptr) return std::nullopt;
    Address low = 0;
    Address high = 0;
    // Any result other than 1 means there is no range to offer, so no dialog is opened.
    if (doc->GetDumpRange(low, high) != 1) return std::nullopt;
    // The opening value is the address at the top of the view.
    CAddressDlg dialog(low, high, low + state.topOffset, doc->CurrentSource().AddressDigits());
    dialog.SetModules(doc->CurrentSource().modules);
    return dialog;
}

ViewResult FinishDisplayAddress(ViewState& state, const DumpContext& context, const CAddressDlg& dialog)
{
    ScrollToAddress(state, context, dialog.Value());
    return {.repaint = true};
}

}  // namespace kx
