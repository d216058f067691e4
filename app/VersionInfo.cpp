/*
 * Holds the about dialog's fixed data: its version history, its template with four controls, and
 * the list box lines built from the history.
 */
#include "app/VersionInfo.h"

#include <array>
#include <cstdio>

namespace kx {

namespace {

// Each pair holds two texts. Description lines come before the version line they belong to, so
// that the reversal in VersionListLines puts each version line above its descriptions.
constexpr std::array<Text, 13> kHistory{{
    {"    初回リリース(1.00)", "    First release (1.00)"},
    {"Ver 1.00 2002/05/21", "Ver 1.00 2002/05/21"},
    {"    検索、変化分の表示色を変える", "    Search hits and changed bytes in colours of their own"},
    {"Ver 1.10 2002/05/31", "Ver 1.10 2002/05/31"},
    {"    マップファイル名表示を追加", "    Mapped file names shown"},
    {"Ver 1.20 2002/06/05", "Ver 1.20 2002/06/05"},
    {"    Win9x系に対応", "    Runs on the Win9x family"},
    {"Ver 1.50 2002/06/15", "Ver 1.50 2002/06/15"},
    {"    Win9x系に対応の不具合修正", "    Fixes for the Win9x family"},
    {"Ver 1.51 2002/06/16", "Ver 1.51 2002/06/16"},
    {"    メモリ書換機能追加", "    Memory rewrite added"},
    {"    ネットワーク接続機能追加", "    Network link added"},
    {"Ver 2.00 2002/07/10", "Ver 2.00 2002/07/10"},
}};

constexpr std::array kVersionControls{
    DialogControl{-1, ControlKind::Icon, Text{"128", "128"}, 7, 8, 21, 21},
    DialogControl{-1, ControlKind::Static, Text{kVersionText, kVersionText}, 30, 10, 116, 8},
    DialogControl{kVersionListId, ControlKind::ListBox, "", 7, 31, 242, 42, control_style::kVScroll},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 102, 50, 14},
};

constexpr DialogTemplate kVersionDialog{
    Text{"ﾊﾞｰｼﾞｮﾝ情報", "About Kestrelux"}, kGothicFace, 9, 256, 123, kVersionControls};

}  // namespace

std::span<const Text> VersionHistory()
{
    return kHistory;
}

std::vector<std::string> VersionListLines()
{
    std::vector<std::string> list;
    char line[512];
    // Each entry is inserted at the front, which reverses the order: after the first two entries,
    // the list reads "Ver 1.00" and then "First release (1.00)".
    for (const Text& history : kHistory) {
        const std::string_view entry = history.Get();
        // snprintf copies at most 511 bytes of the entry, cutting anything longer, and an entry
        // whose formatting fails is skipped.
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
