/*
 * Serves the character-encoding dialog as one constant template and handles the two steps around
 * it. Opening yields the encoding in force, or nothing without a document. OK stores the chosen
 * encoding in the view state and reports whether a repaint is needed.
 */
#include "dumpview/CharEncodingDlg.h"

#include <array>

namespace kx {

namespace {

// The radio buttons follow kTextEncodings, so id kCharEncodingRadioFirst + i stands for
// kTextEncodings[i]; kGroup on the first one starts the group the other three join.
constexpr std::array kControls{
    DialogControl{.id = kCharEncodingRadioFirst,
                  .kind = ControlKind::RadioButton,
                  .text = Text{"シフトJIS (コードページ 932)", "Shift JIS (code page 932)"},
                  .x = 14,
                  .y = 10,
                  .width = 130,
                  .height = 10,
                  .style = control_style::kGroup},
    DialogControl{kCharEncodingRadioFirst + 1, ControlKind::RadioButton, Text{"UTF-8", "UTF-8"}, 14, 24, 130, 10},
    DialogControl{kCharEncodingRadioFirst + 2, ControlKind::RadioButton, Text{"UTF-16LE", "UTF-16LE"}, 14, 38, 130, 10},
    DialogControl{kCharEncodingRadioFirst + 3, ControlKind::RadioButton, Text{"ASCII", "ASCII"}, 14, 52, 130, 10},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 71, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 101, 71, 50, 14},
};
// Adding an encoding without a fifth button would leave it with no radio button and no id.
static_assert(kTextEncodings.size() == 4, "a radio button per encoding");

constexpr DialogTemplate kDialog{Text{"文字コード選択", "Character Encoding"}, kPGothicFace, 9, 158, 92, kControls};

}  // namespace

const DialogTemplate& CharEncodingDialog()
{
    return kDialog;
}

std::optional<TextEncoding> OpenCharEncodingDialog(bool haveDocument, const ViewState& state)
{
    if (!haveDocument) return std::nullopt;
    return state.charEncoding;
}

ViewResult SetCharEncoding(ViewState& state, TextEncoding encoding)
{
    ViewResult result;
    // An unchanged encoding returns a default ViewResult, so nothing is marked for repainting.
    if (state.charEncoding == encoding) return result;
    state.charEncoding = encoding;
    result.repaint = true;
    return result;
}

}  // namespace kx
