#include "inspect/LiveIntervalDlg.h"

#include <array>

#include "inspect/LiveView.h"

namespace kx {

namespace {

namespace cs = control_style;

constexpr std::array kControls{
    DialogControl{-1, ControlKind::Static, "更新間隔(ミリ秒)", 7, 9, 60, 8},
    DialogControl{kLiveIntervalEditId, ControlKind::Edit, "", 70, 7, 40, 12, cs::kRightAlign, 5},
    DialogControl{-1, ControlKind::Static, "250～10000", 70, 21, 50, 8},
    DialogControl{kIdOk, ControlKind::DefaultButton, "OK", 7, 34, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, "ｷｬﾝｾﾙ", 70, 34, 50, 14},
};
constexpr DialogTemplate kDialog{"更新間隔", kPGothicFace, 9, 127, 55, kControls};

}  // namespace

const DialogTemplate& LiveIntervalDialog()
{
    return kDialog;
}

CLiveIntervalDlg::CLiveIntervalDlg(std::chrono::milliseconds interval)
    : interval_(interval), text_(std::to_string(interval.count()))
{
}

DialogOk CLiveIntervalDlg::OnOk()
{
    const auto parsed = ParseLiveInterval(text_);
    if (!parsed) return DialogOk::Refuse;
    interval_ = *parsed;
    return DialogOk::Close;
}

}  // namespace kx
