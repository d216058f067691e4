#include "dumpview/AddressDlg.h"

#include "document/KestreluxDoc.h"

namespace kx {

namespace {

[[nodiscard]] bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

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
    if (i >= text.size() || HexDigitValue(text[i]) < 0) return std::nullopt;

    HexNumber number;
    for (; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) break;
        if (number.value > (UINT64_MAX >> 4)) number.fits = false;
        number.value = (number.value << 4) | static_cast<Address>(digit);
    }
    if (negative && number.value != 0) number.fits = false;
    return number;
}

CAddressDlg::CAddressDlg(Address low, Address high, Address value, int digits)
    : low_(low), high_(high), value_(value), position_(value), digits_(digits), text_(FormatAddress(value, digits))
{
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
        const Address magnitude = static_cast<Address>(-(delta + 1)) + 1;
        exact = position_ >= magnitude;
        stepped = exact ? position_ - magnitude : 0;
    } else {
        const auto magnitude = static_cast<Address>(delta);
        exact = position_ <= UINT64_MAX - magnitude;
        stepped = exact ? position_ + magnitude : UINT64_MAX;
    }
    if (exact && stepped >= low_ && stepped < high_) text_ = FormatAddress(stepped, digits_);
    if (low_ < high_) {
        if (stepped < low_) stepped = low_;
        if (stepped > high_ - 1) stepped = high_ - 1;
        position_ = stepped;
    }
}

DialogOk CAddressDlg::OnOk()
{
    const std::optional<HexNumber> number = ParseHexNumber(text_);
    if (number) {
        // A number no address can be is refused as it stands, never wrapped into the window.
        if (!number->fits) return DialogOk::Refuse;
        value_ = number->value;
    }
    if (value_ < low_ || value_ >= high_) return DialogOk::Refuse;
    return DialogOk::Close;
}

std::optional<CAddressDlg> BeginDisplayAddress(const CKestreluxDoc* doc, const ViewState& state)
{
    if (doc == nullptr) return std::nullopt;
    Address low = 0;
    Address high = 0;
    if (doc->GetDumpRange(low, high) != 1) return std::nullopt;
    return CAddressDlg(low, high, low + state.topOffset, doc->CurrentSource().AddressDigits());
}

ViewResult FinishDisplayAddress(ViewState& state, const DumpContext& context, const CAddressDlg& dialog)
{
    ScrollToAddress(state, context, dialog.Value());
    return {.repaint = true};
}

}  // namespace kx
