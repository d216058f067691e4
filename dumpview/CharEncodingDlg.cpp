#include "dumpview/CharEncodingDlg.h"

#include <array>

namespace kx {

namespace {

constexpr std::array kControls{
    DialogControl{.id = kCharEncodingRadioFirst,
                  .kind = ControlKind::RadioButton,
                  .text = "シフトJIS (コードページ 932)",
                  .x = 14,
                  .y = 10,
                  .width = 130,
                  .height = 10,
                  .style = control_style::kGroup},
    DialogControl{kCharEncodingRadioFirst + 1, ControlKind::RadioButton, "UTF-8", 14, 24, 130, 10},
    DialogControl{kCharEncodingRadioFirst + 2, ControlKind::RadioButton, "UTF-16LE", 14, 38, 130, 10},
    DialogControl{kCharEncodingRadioFirst + 3, ControlKind::RadioButton, "ASCII", 14, 52, 130, 10},
    DialogControl{kIdOk, ControlKind::DefaultButton, "OK", 7, 71, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, "ｷｬﾝｾﾙ", 101, 71, 50, 14},
};
static_assert(kTextEncodings.size() == 4, "a radio button per encoding");

constexpr DialogTemplate kDialog{"文字コード選択", kPGothicFace, 9, 158, 92, kControls};

}  // namespace

const DialogTemplate& CharEncodingDialog()
{
    return kDialog;
}

int CharEncodingTextId(TextEncoding encoding)
{
    return 43061 + static_cast<int>(encoding);
}

std::optional<TextEncoding> OpenCharEncodingDialog(bool haveDocument, const ViewState& state)
{
    if (!haveDocument) return std::nullopt;
    return state.charEncoding;
}

ViewResult SetCharEncoding(ViewState& state, TextEncoding encoding)
{
    ViewResult result;
    if (state.charEncoding == encoding) return result;
    state.charEncoding = encoding;
    result.repaint = true;
    return result;
}

}  // namespace kx
