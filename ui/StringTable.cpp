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
    StringRow{32800, "データインスペクタの表示/非表示\nデータインスペクタ", "Show or hide the data inspector\nData Inspector"},
    StringRow{32801, "自動更新の開始/停止\n自動更新", "Start or stop the live update\nLive Update"},
    StringRow{32802, "自動更新の間隔\n更新間隔", "The live update's interval\nUpdate Interval"},
    StringRow{40000, "不正なバイト列", "invalid bytes"},
    StringRow{40001, "対のないサロゲート", "lone surrogate"},
    StringRow{40002, "割り当てなし", "nothing mapped"},
    StringRow{40003, "領域", "region"},
    StringRow{40010, "数値ではありません。", "That is not a number."},
    StringRow{40011, "確認", "Confirm"},
    StringRow{40012, "この型の範囲を超えています。", "The value does not fit this type."},
    StringRow{40013, "確認", "Confirm"},
    StringRow{40014, "一文字だけ入力してください。", "Enter exactly one character."},
    StringRow{40015, "確認", "Confirm"},
    StringRow{40016, "コードページ 932 にない文字です。", "The character has no code page 932 form."},
    StringRow{40017, "確認", "Confirm"},
    StringRow{40018, "日時は YYYY-MM-DD HH:MM:SS か秒数で入力してください。",
              "Enter a time as YYYY-MM-DD HH:MM:SS or as seconds."},
    StringRow{40019, "確認", "Confirm"},
    StringRow{40020, "表示中の領域の終わりを越えます。", "The value runs past the end of the window."},
    StringRow{40021, "確認", "Confirm"},
    StringRow{40030, "プロセスが終了したため、自動更新を停止しました。", "The process has ended; the live update stopped."},
    StringRow{40031, "確認", "Confirm"},
    StringRow{40032, "領域がなくなったため、自動更新を停止しました。", "The region is gone; the live update stopped."},
    StringRow{40033, "確認", "Confirm"},
    StringRow{40040, "データインスペクタ", "Data Inspector"},
    StringRow{40041, "型", "Type"},
    StringRow{40042, "値", "Value"},
    StringRow{40043, "リトルエンディアン", "Little endian"},
    StringRow{40044, "ビッグエンディアン", "Big endian"},
    StringRow{40045, "バイトが選択されていません", "No byte selected"},
    StringRow{45000, "不正な入力値です", "The input is not valid."},
    StringRow{45001, "確認", "Confirm"},
    StringRow{45010, "領域が存在しません。", "The region no longer exists."},
    StringRow{45011, "(終了)", "(ended)"},
    StringRow{45012, "コピー(&C)", "&Copy"},
    StringRow{45020, "ファイル名がありません", "no file name"},
    StringRow{45021, "フォルダーには保存できません", "a folder cannot be saved over"},
    StringRow{45022, "書き込みが許可されていません", "not allowed to write it"},
    StringRow{45023, "同じフォルダーにファイルを作れません", "cannot create a file in its folder"},
    StringRow{45024, "属性を設定できません", "cannot set permissions"},
    StringRow{45025, "書き込みに失敗しました", "write failed"},
    StringRow{45026, "ディスクに書き出せません", "cannot flush"},
    StringRow{45027, "ファイルを閉じられません", "cannot close"},
    StringRow{45028, "ファイルを置き換えられません", "cannot replace"},
    StringRow{45029, "リンクをたどれません", "cannot follow the link"},
    StringRow{45030, "見つからないか読めません:", "not found or unreadable:"},
    StringRow{45031, "HEX: 入力を一つの 16 進数として読み、下位のバイトから探します(例: 90C3 は C3 90 を探します)",
              "HEX: the text is one hexadecimal number, found low byte first (90C3 finds C3 90)"},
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
