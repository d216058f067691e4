/*
 * Defines the search dialog's layout and converts between pattern bytes and the edit text.
 * OpenSearchDialog starts a CSearchDlg from the last SearchRequest. The dialog holds the radio and
 * text state, and OnOk turns the text into result bytes. ApplySearchDialog copies that result into
 * the SearchRequest and runs SearchDown. The F3 and Shift+F3 commands reuse the stored request
 * without a dialog.
 */
#include "dumpview/SearchDlg.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dumpview/AddressDlg.h"
#include "dumpview/DumpSearch.h"

namespace kx {

namespace {

constexpr std::array kSearchControls{
    DialogControl{kSearchStringRadioId, ControlKind::RadioButton, Text{"文字列", "Text"}, 23, 8, 37, 10,
                  control_style::kGroup},
    DialogControl{kSearchHexRadioId, ControlKind::RadioButton, Text{"HEX", "HEX"}, 114, 8, 29, 10},
    DialogControl{kSearchEditId, ControlKind::Edit, "", 7, 22, 164, 12},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 36, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 121, 36, 50, 14},
};
constexpr DialogTemplate kSearchDialog{Text{"検索", "Search"}, kPGothicFace, 9, 178, 57, kSearchControls};

}  // namespace

const DialogTemplate& SearchDialog()
{
    return kSearchDialog;
}

std::string SearchTextOf(int mode, std::span<const std::uint8_t> bytes)
{
    if (mode == kSearchModeString) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    // Each byte always gives two digits, so 0x05 becomes "05" and HexTextBytes reads the same
    // bytes back.
    for (std::size_t i = bytes.size(); i > 0; --i) {
        text.push_back(kDigits[bytes[i - 1] >> 4]);
        text.push_back(kDigits[bytes[i - 1] & 0x0F]);
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> HexTextBytes(std::string_view text)
{
    // A single non-digit rejects the whole text. An empty text passes and gives no bytes.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; })) return std::nullopt;
    std::string digits;
    if (text.size() % 2 != 0) digits.push_back('0');
    digits.append(text);
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte i comes from the digit pair that ends 2i characters from the end. For example,
        // "1A2B" gives "2B" for byte 0 and "1A" for byte 1, which is the inverse of SearchTextOf.
        const std::size_t end = digits.size() - 2 * i;  // the group ends 2i characters before the end
        bytes[i] = static_cast<std::uint8_t>(HexDigitValue(digits[end - 2]) * 16 + HexDigitValue(digits[end - 1]));
    }
    return bytes;
}

CSearchDlg::CSearchDlg(int mode, std::span<const std::uint8_t> bytes)
    : hexTicked_(mode != 0), text_(SearchTextOf(mode != 0 ? kSearchModeHex : kSearchModeString, bytes))
{
}

DialogOk CSearchDlg::OnOk()
{
    const int mode = hexTicked_ ? kSearchModeHex : kSearchModeString;
    std::vector<std::uint8_t> bytes;
    if (mode == kSearchModeString) {
        // In string mode the text's bytes are taken unchanged as the pattern.
        bytes.assign(text_.begin(), text_.end());
    } else {
        std::optional<std::vector<std::uint8_t>> parsed = HexTextBytes(text_);
        if (!parsed) return DialogOk::Refuse;
        bytes = std::move(*parsed);
    }
    if (bytes.size() > kPatternCapacity) return DialogOk::Refuse;
    resultMode_ = mode;
    resultLength_ = static_cast<std::uint32_t>(bytes.size());
    // Bytes of result_ beyond the new length keep older values, but ResultBytes never exposes
    // them.
    std::copy(bytes.begin(), bytes.end(), result_.begin());
    return DialogOk::Close;
}

CSearchDlg OpenSearchDialog(const SearchRequest& last)
{
    return CSearchDlg(last.searchMode, last.Bytes());
}

ViewResult ApplySearchDialog(SearchRequest& last, const CSearchDlg& dialog, ViewState& state,
                             const DumpContext& context)
{
    const std::span<const std::uint8_t> bytes = dialog.ResultBytes();
    last.searchMode = dialog.ResultMode();
    last.searchLength = static_cast<std::uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), last.searchBytes.begin());
    (void)SearchDown(state, context, last.Bytes());
    return {.repaint = true};
}

ViewResult SearchUpCommand(const SearchRequest& last, ViewState& state, const DumpContext& context)
{
    // An empty request does nothing, and the view is not repainted.
    if (last.searchLength == 0) return {};
    (void)SearchUp(state, context, last.Bytes());
    return {.repaint = true};
}

ViewResult SearchDownCommand(const SearchRequest& last, ViewState& state, const DumpContext& context)
{
    if (last.searchLength == 0) return {};
    (void)SearchDown(state, context, last.Bytes());
    return {.repaint = true};
}

}  // namespace kx
