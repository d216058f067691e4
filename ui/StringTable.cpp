#include "ui/StringTable.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ui/Language.h"

namespace kx {

namespace {

// Sorted by id. Command strings are "prompt\ntooltip". Every row has both languages.
constexpr std::array kStrings{
    StringRow{10000, "InformationText", "InformationText"},
    StringRow{10001, "ModuleDate", "ModuleDate"},
    StringRow{10002, "MemoryDate", "MemoryDate"},
    StringRow{10003, "NetworkStatus", "NetworkStatus"},
    StringRow{20000, "切断されました。", "The link was lost."},
    StringRow{20001, "確認", "Confirm"},
    StringRow{20002, "入力されていません。", "Nothing was entered."},
    StringRow{20003, "確認", "Confirm"},
    StringRow{20004, "プロセスが存在しません。", "The process does not exist."},
    StringRow{20005, "確認", "Confirm"},
    StringRow{20006, "メモリ情報を更新しますか？", "Refresh the memory view?"},
    StringRow{20007, "確認", "Confirm"},
    StringRow{20008, "メモリの書き換えに失敗しました。", "The memory could not be written."},
    StringRow{20009, "確認", "Confirm"},
    StringRow{21000, "ファイルを保存できませんでした。", "The file could not be saved."},
    StringRow{21001, "確認", "Confirm"},
    StringRow{21002, "ヘルプファイルが見つかりません。", "The help file was not found."},
    StringRow{21003, "確認", "Confirm"},
    StringRow{25001, "未接続", "Not connected"},
    StringRow{25002, "接続処理中", "Connecting"},
    StringRow{26000, "接続先が見つかりません", "Host not found"},
    StringRow{26010, "接続先の指定が正しくありません。", "The link target is not valid."},
    StringRow{26011, "確認", "Confirm"},
    StringRow{32771, "プロセス選択\nプロセス選択", "Select a process\nSelect Process"},
    StringRow{32772, "変化検出 下方\n変化検出 下方", "Next change down\nChange Down"},
    StringRow{32773, "変化検出 上方\n変化検出 上方", "Next change up\nChange Up"},
    StringRow{32774, "一行バイト数\n一行バイト数", "Bytes per line\nBytes per Line"},
    StringRow{32775, "ずれバイト数\nずれバイト数", "Shift bytes\nShift Bytes"},
    StringRow{32776, "表示アドレス指定\n表示アドレス指定", "Go to an address\nGo to Address"},
    StringRow{32777, "ダンプ更新\nダンプ更新", "Refresh the dump\nRefresh Dump"},
    StringRow{32778, "検索\n検索", "Search\nSearch"},
    StringRow{32779, "検索 上方\n検索 上方", "Search up\nSearch Up"},
    StringRow{32780, "検索 下方\n検索 下方", "Search down\nSearch Down"},
    StringRow{32781, "プロセス更新\nプロセス更新", "Refresh the process\nRefresh Process"},
    StringRow{32791, "表示列選択\n表示列選択", "Choose the columns\nColumns"},
    StringRow{32793, "ファイル保存\nファイル保存", "Save to a file\nSave to File"},
    StringRow{32794, "ネットワーク接続開始\n接続開始", "Connect to another instance\nConnect"},
    StringRow{32795, "ネットワーク接続停止\n接続停止", "Disconnect from the other instance\nDisconnect"},
    StringRow{57664, "ﾊﾞｰｼﾞｮﾝ情報\nﾊﾞｰｼﾞｮﾝ情報", "Version information\nAbout"},
    StringRow{57665, "ｱﾌﾟﾘｹｰｼｮﾝを終了する\n終了", "Quit the application\nQuit"},
    StringRow{57670, "ﾍﾙﾌﾟ目次\nﾍﾙﾌﾟ目次", "Help contents\nHelp"},
    StringRow{57680, "次のｳｨﾝﾄﾞｳに切り替える\n次のﾍﾟｲﾝ", "Switch to the next pane\nNext Pane"},
    StringRow{57681, "前のｳｨﾝﾄﾞｳに切り替える\n前のﾍﾟｲﾝ", "Switch to the previous pane\nPrevious Pane"},
    StringRow{59392, "ﾂｰﾙ ﾊﾞｰの 表示/非表示\nﾂｰﾙ ﾊﾞｰの表示切り替え", "Show or hide the toolbar\nToggle Toolbar"},
    StringRow{59393, "ｽﾃｰﾀｽ ﾊﾞｰの 表示/非表示\nｽﾃｰﾀｽ ﾊﾞｰの表示切り替え", "Show or hide the status bar\nToggle Status Bar"},
};

static_assert(std::is_sorted(kStrings.begin(), kStrings.end(),
                             [](const StringRow& a, const StringRow& b) { return a.id < b.id; }),
              "the string table is looked up by binary search");

std::pair<std::string_view, std::string_view> SplitCommandString(int id)
{
    const std::string_view text = StringOrEmpty(id);
    const auto lineBreak = text.find('\n');
    if (lineBreak == std::string_view::npos) return {text, {}};
    return {text.substr(0, lineBreak), text.substr(lineBreak + 1)};
}

}  // namespace

std::span<const StringRow> AllStrings()
{
    return kStrings;
}

std::optional<std::string_view> LoadString(int id)
{
    return LoadString(id, CurrentLanguage());
}

std::optional<std::string_view> LoadString(int id, Language language)
{
    const auto it = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                     [](const StringRow& e, int value) { return e.id < value; });
    if (it == kStrings.end() || it->id != id) return std::nullopt;
    return Text{it->ja, it->en}.In(language);
}

std::string_view StringOrEmpty(int id)
{
    return LoadString(id).value_or(std::string_view{});
}

std::string_view CommandPrompt(int id)
{
    return SplitCommandString(id).first;
}

std::string_view CommandTooltip(int id)
{
    return SplitCommandString(id).second;
}

}  // namespace kx
