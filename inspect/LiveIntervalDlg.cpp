/*
 * Describes the live view's interval dialog as a fixed template and keeps its edit text and the
 * accepted interval. OK parses the text and closes only when the interval is valid.
 */
#include "inspect/LiveIntervalDlg.h"

#include <array>

#include "inspect/LiveView.h"

namespace kx {

namespace {

namespace cs = control_style;

// Only the edit box has a real id, kLiveIntervalEditId, so the widget can find it; the statics use
// -1 because they are labels only.
constexpr std::array kControls{
    DialogControl{-1, ControlKind::Static, Text{"更新間隔(ミリ秒)", "Interval (ms)"}, 7, 9, 60, 8},
    DialogControl{kLiveIntervalEditId, ControlKind::Edit, "", 70, 7, 40, 12, cs::kRightAlign, 5},
    DialogControl{-1, ControlKind::Static, Text{"250～10000", "250 to 10000"}, 70, 21, 50, 8},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 34, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 70, 34, 50, 14},
};
constexpr DialogTemplate kDialog{Text{"更新間隔", "Update Interval"}, kPGothicFace, 9, 127, 55, kControls};

}  // namespace

const DialogTemplate& LiveIntervalDialog()
{
    return kDialog;
}

// The edit box starts with the current interval as decimal digits; for example, 1000 ms gives
// "1000".
CLiveIntervalDlg::CLiveIntervalDlg(std::chrono::milliseconds interval)
    : interval_(interval), text_(std::to_string(interval.count()))
{
}

DialogOk CLiveIntervalDlg::OnOk()
{
    const auto parsed = ParseLiveInterval(text_);
    // On refusal interval_ keeps its old value, so Interval() still returns what the dialog opened
    // with.
    if (!parsed) return DialogOk::Refuse;
    interval_ = *parsed;
    return DialogOk::Close;
}

}  // namespace kx
