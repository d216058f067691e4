/*
 * Holds the connect dialog as a fixed template and decides what its OK button does with the typed
 * host, checking the text with the link-target parser against the server port.
 */
#include "net/ConnectDlg.h"

#include <array>

#include "net/LinkTarget.h"
#include "net/Wire.h"

namespace kx {

namespace {

using enum ControlKind;

constexpr std::array kControls{
    DialogControl{-1, Static, Text{"接続先ＰＣ名(またはIP)", "Host name or IP address:"}, 7, 10, 116, 8},
    DialogControl{kHostEditId, Edit, "", 7, 18, 116, 12, control_style::kNone, kMaxHostChars},
    DialogControl{kIdOk, DefaultButton, Text{"OK", "OK"}, 7, 34, 50, 14},
    DialogControl{kIdCancel, Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 73, 34, 50, 14},
};

constexpr DialogTemplate kDialog{Text{"接続開始", "Connect"}, kPGothicFace, 9, 130, 55, kControls};

}  // namespace

const DialogTemplate& ConnectDialog()
{
    return kDialog;
}

ConnectOkOutcome ConnectDialogOk(std::string_view text)
{
    if (text.empty()) return {std::nullopt, kMsgNotEntered};
    std::string error;
    // The parser's own error text is dropped: any refusal shows the single "not valid" message and
    // keeps the dialog open.
    if (!ParseLinkTarget(text, ServerPort, false, error)) return {std::nullopt, kMsgBadLinkTarget};
    return {std::string(text), std::nullopt};
}

}  // namespace kx
