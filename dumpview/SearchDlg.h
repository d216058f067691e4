#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dumpview/AddressDlg.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "ui/DialogTemplate.h"

namespace kx {

inline constexpr int kSearchModeString = 0;
inline constexpr int kSearchModeHex = 1;

// Dialog resource 135: the two mode radio buttons and the pattern's edit box.
inline constexpr int kSearchStringRadioId = 1008;
inline constexpr int kSearchHexRadioId = 1009;
inline constexpr int kSearchEditId = 1010;
[[nodiscard]] const DialogTemplate& SearchDialog();

// The main frame's last search; it lasts for the session and changes only on the dialog's OK.
struct SearchRequest {
    int searchMode = kSearchModeString;
    std::uint32_t searchLength = 0;
    std::array<std::uint8_t, kPatternCapacity> searchBytes{};

    [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return {searchBytes.data(), searchLength}; }
};

// The edit text that shows bytes: the bytes themselves in string mode; in hexadecimal mode the
// bytes as one big-endian number, "%02X" from the last byte to the first (0x2B 0x1A -> "1A2B").
[[nodiscard]] std::string SearchTextOf(int mode, std::span<const std::uint8_t> bytes);

// The bytes of a hexadecimal text: its little-endian image, with a leading 0 for an odd count
// ("ABC" -> 0xBC 0x0A). Empty optional for a character that is not a hexadecimal digit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> HexTextBytes(std::string_view text);

// The search dialog: two radio buttons (string / HEX) and the pattern's edit box.
class CSearchDlg {
public:
    CSearchDlg(int mode, std::span<const std::uint8_t> bytes);

    [[nodiscard]] bool HexTicked() const { return hexTicked_; }  // radio 1009, else 1008
    [[nodiscard]] const std::string& Text() const { return text_; }
    void SetHexTicked(bool hex) { hexTicked_ = hex; }
    // The edit text in code page 932.
    void SetText(std::string text) { text_ = std::move(text); }

    // OK. Refused, with the dialog left open, for a pattern beyond the 260-byte capacity (more
    // than 260 text bytes, more than 520 digits) and for a non-digit in hexadecimal mode: cutting
    // or guessing would search for something the user did not type. An empty text is accepted
    // and gives length 0.
    [[nodiscard]] DialogOk OnOk();

    [[nodiscard]] int ResultMode() const { return resultMode_; }
    [[nodiscard]] std::span<const std::uint8_t> ResultBytes() const { return {result_.data(), resultLength_}; }

private:
    bool hexTicked_;
    std::string text_;
    int resultMode_ = kSearchModeString;
    std::uint32_t resultLength_ = 0;
    std::array<std::uint8_t, kPatternCapacity> result_{};
};

// The search command: the dialog opens with the last search.
[[nodiscard]] CSearchDlg OpenSearchDialog(const SearchRequest& last);
// On the dialog's OK: it becomes the last search, then a search downwards; always repaints.
[[nodiscard]] ViewResult ApplySearchDialog(SearchRequest& last, const CSearchDlg& dialog, ViewState& state,
                                           const DumpContext& context);
// Shift+F3 and F3: nothing without a last search; otherwise scan and repaint (also when nothing
// moved, so a new pattern's hits appear).
[[nodiscard]] ViewResult SearchUpCommand(const SearchRequest& last, ViewState& state, const DumpContext& context);
[[nodiscard]] ViewResult SearchDownCommand(const SearchRequest& last, ViewState& state, const DumpContext& context);

}  // namespace kx
