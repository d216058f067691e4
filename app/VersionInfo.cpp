#include "app/VersionInfo.h"

#include <array>
#include <cstdio>

namespace kx {

namespace {

constexpr std::array<std::string_view, 13> kHistory{
    "    初回リリース(1.00)",
    "Ver 1.00 2002/05/21",
    "    検索、変化分の表示色を変える",
    "Ver 1.10 2002/05/31",
    "    マップファイル名表示を追加",
    "Ver 1.20 2002/06/05",
    "    Win9x系に対応",
    "Ver 1.50 2002/06/15",
    "    Win9x系に対応の不具合修正",
    "Ver 1.51 2002/06/16",
    "    メモリ書換機能追加",
    "    ネットワーク接続機能追加",
    "Ver 2.00 2002/07/10",
};

constexpr std::array kVersionControls{
    DialogControl{-1, ControlKind::Icon, "128", 7, 8, 21, 21},
    DialogControl{-1, ControlKind::Static, kVersionText, 30, 10, 116, 8},
    DialogControl{kVersionListId, ControlKind::ListBox, "", 7, 31, 242, 42, control_style::kVScroll},
    DialogControl{kIdOk, ControlKind::DefaultButton, "OK", 7, 102, 50, 14},
};

constexpr DialogTemplate kVersionDialog{"ﾊﾞｰｼﾞｮﾝ情報", kGothicFace, 9, 256, 123, kVersionControls};

}  // namespace

std::span<const std::string_view> VersionHistory()
{
    return kHistory;
}

std::vector<std::string> VersionListLines()
{
    std::vector<std::string> list;
    char line[512];
    for (const std::string_view entry : kHistory) {
        const int n = std::snprintf(line, sizeof line, "%.*s", static_cast<int>(entry.size()), entry.data());
        if (n < 0) continue;
        list.insert(list.begin(), std::string(line));
        while (list.size() > kVersionListMaxLines) list.erase(list.begin() + kVersionListMaxLines);
    }
    return list;
}

const DialogTemplate& VersionInfoDialog()
{
    return kVersionDialog;
}

}  // namespace kx
