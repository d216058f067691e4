/*
 * Holds every string resource in a compile-time table, where each row pairs an id with a Japanese
 * and an English text, and looks rows up by id. LoadString finds a row by binary search, which is
 * sound only because the static_assert checks when compiling that the ids ascend. It then picks
 * the form through Text::In. StringOrEmpty turns a missing id into an empty view, and the command
 * helpers split that result at its first line break into a prompt and a tooltip. Every returned
 * view points into the table's string literals, so each view stays valid for the whole run.
 */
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
    StringRow{20000, "切断されました。", "The connection was lost."},
    StringRow{20001, "確認", "Kestrelux"},
    StringRow{20002, "入力されていません。", "Nothing was entered."},
    StringRow{20003, "確認", "Kestrelux"},
    StringRow{20004, "プロセスが存在しません。", "The process does not exist."},
    StringRow{20005, "確認", "Kestrelux"},
    StringRow{20006, "メモリ情報を更新しますか？", "Refresh the dump?"},
    StringRow{20007, "確認", "Kestrelux"},
    StringRow{20008, "メモリの書き換えに失敗しました。", "The memory could not be written."},
    StringRow{20009, "確認", "Kestrelux"},
    StringRow{21000, "ファイルを保存できませんでした。", "The file could not be saved."},
    StringRow{21001, "確認", "Kestrelux"},
    StringRow{21002, "ヘルプファイルが見つかりません。", "The help file was not found."},
    StringRow{21003, "確認", "Kestrelux"},
    StringRow{25001, "未接続", "Not connected"},
    StringRow{25002, "接続処理中", "Connecting..."},
    StringRow{26000, "接続先が見つかりません", "Host not found"},
    StringRow{26010, "接続先の指定が正しくありません。", "The link target is not valid."},
    StringRow{26011, "確認", "Kestrelux"},
    StringRow{32771, "プロセス選択\nプロセス選択", "Select a process\nSelect Process"},
    StringRow{32772, "変化検出 下方\n変化検出 下方", "Go to the next changed byte\nNext Change"},
    StringRow{32773, "変化検出 上方\n変化検出 上方", "Go to the previous changed byte\nPrevious Change"},
    StringRow{32774, "一行バイト数\n一行バイト数", "Set the bytes per line\nBytes per Line"},
    StringRow{32775, "ずれバイト数\nずれバイト数", "Set the shift bytes\nShift Bytes"},
    StringRow{32776, "表示アドレス指定\n表示アドレス指定", "Go to an address in the dump\nGo to Address"},
    StringRow{32777, "ダンプ更新\nダンプ更新", "Read the dump again\nRefresh Dump"},
    StringRow{32778, "検索\n検索", "Search the dump\nSearch"},
    StringRow{32779, "検索 上方\n検索 上方", "Repeat the search upwards\nSearch Up"},
    StringRow{32780, "検索 下方\n検索 下方", "Repeat the search downwards\nSearch Down"},
    StringRow{32781, "プロセス更新\nプロセス更新", "Read the process again\nRefresh Process"},
    StringRow{32791, "表示列選択\n表示列選択", "Choose the dump's columns\nColumn Selector"},
    StringRow{32793, "ファイル保存\nファイル保存", "Save to File\nSave to File"},
    StringRow{32794, "ネットワーク接続開始\n接続開始", "Connect to another instance\nConnect"},
    StringRow{32795, "ネットワーク接続停止\n接続停止", "Disconnect from the other instance\nDisconnect"},
    StringRow{32800, "データインスペクタの表示/非表示\nデータインスペクタ", "Show or hide the data inspector\nData Inspector"},
    StringRow{32801, "自動更新の開始/停止\n自動更新", "Start or stop the live update\nLive Update"},
    StringRow{32802, "自動更新の間隔\n更新間隔", "The live update's interval\nUpdate Interval"},
    StringRow{32820, "プロセス内検索\nプロセス内検索", "Search the whole process\nFind in Process"},
    StringRow{32840, "スナップショット保存\nスナップショット保存", "Save a snapshot of the process\nSave Snapshot"},
    StringRow{32841, "スナップショットと比較\nスナップショットと比較", "Compare with a snapshot\nCompare with Snapshot"},
    StringRow{32842, "比較終了\n比較終了", "End the comparison\nEnd Comparison"},
    StringRow{32843, "値の絞り込み\n値の絞り込み", "Narrow down where a value lives\nValue Scan"},
    StringRow{32860, "文字コード選択\n文字コード選択",
              "Choose how the Character column reads the bytes\nCharacter Encoding"},
    StringRow{40000, "不正なバイト列", "invalid bytes"},
    StringRow{40001, "対のないサロゲート", "lone surrogate"},
    StringRow{40002, "割り当てなし", "nothing mapped"},
    StringRow{40003, "領域", "region"},
    StringRow{40010, "数値ではありません。", "That is not a number."},
    StringRow{40011, "確認", "Kestrelux"},
    StringRow{40012, "この型の範囲を超えています。", "The value does not fit this type."},
    StringRow{40013, "確認", "Kestrelux"},
    StringRow{40014, "一文字だけ入力してください。", "Enter exactly one character."},
    StringRow{40015, "確認", "Kestrelux"},
    StringRow{40016, "コードページ 932 にない文字です。", "The character has no code page 932 form."},
    StringRow{40017, "確認", "Kestrelux"},
    StringRow{40018, "日時は YYYY-MM-DD HH:MM:SS か秒数で入力してください。",
              "Enter a time as YYYY-MM-DD HH:MM:SS or as seconds."},
    StringRow{40019, "確認", "Kestrelux"},
    StringRow{40020, "表示中の領域の終わりを越えます。", "The value runs past the end of the window."},
    StringRow{40021, "確認", "Kestrelux"},
    StringRow{40030, "プロセスが終了したため、自動更新を停止しました。", "The process has ended; the live update stopped."},
    StringRow{40031, "確認", "Kestrelux"},
    StringRow{40032, "領域がなくなったため、自動更新を停止しました。", "The region is gone; the live update stopped."},
    StringRow{40033, "確認", "Kestrelux"},
    StringRow{40040, "データインスペクタ", "Data Inspector"},
    StringRow{40041, "型", "Type"},
    StringRow{40042, "値", "Value"},
    StringRow{40043, "リトルエンディアン", "Little endian"},
    StringRow{40044, "ビッグエンディアン", "Big endian"},
    StringRow{40045, "バイトが選択されていません", "No byte selected"},
    StringRow{41000, "プロセス内検索", "Find in Process"},
    StringRow{41001, "検索対象", "Pattern"},
    StringRow{41002, "HEX", "Hex bytes"},
    StringRow{41003, "文字列", "Text"},
    StringRow{41004, "数値", "Number"},
    StringRow{41005, "正規表現", "Regular expression"},
    StringRow{41006, "検索内容", "Find"},
    StringRow{41007, "文字コード", "Encoding"},
    StringRow{41008, "型", "Type"},
    StringRow{41009, "ビッグエンディアン", "Big-endian"},
    StringRow{41010, "境界", "Alignment"},
    StringRow{41011, "許容誤差", "Tolerance"},
    StringRow{41012, "大文字小文字を区別しない", "Ignore case"},
    StringRow{41013, "検索範囲", "Scope"},
    StringRow{41014, "プロセス全体", "Whole process"},
    StringRow{41015, "選択中のノード", "Selected node"},
    StringRow{41016, "書込可能な領域のみ", "Writable regions only"},
    StringRow{41017, "実行可能な領域のみ", "Executable regions only"},
    StringRow{41018, "最大件数", "Hit limit"},
    StringRow{41019, "OK", "OK"},
    StringRow{41020, "ｷｬﾝｾﾙ", "Cancel"},
    StringRow{41021, "（なし）", "(none)"},
    StringRow{41022, "（既定）", "(default)"},
    StringRow{41030, "検索結果", "Search Results"},
    StringRow{41031, "アドレス", "Address"},
    StringRow{41032, "位置", "Where"},
    StringRow{41033, "内容", "Bytes"},
    StringRow{41034, "中止", "Stop"},
    StringRow{41035, "コピー", "Copy"},
    StringRow{41036, "保存", "Save"},
    StringRow{41037, "検索結果の保存", "Save the Search Results"},
    StringRow{41040, "検索中　%1 件", "Searching: %1 hits"},
    StringRow{41041, "%1 件", "%1 hits"},
    StringRow{41042, "　上限に達しました", ", the hit limit was reached"},
    StringRow{41043, "　読めない領域 %1", ", %1 regions could not be read"},
    StringRow{41044, "　中止しました", ", stopped"},
    StringRow{41045, "　失敗: %1", ", failed: %1"},
    StringRow{41046, "読めない領域: %1", "Could not be read: %1"},
    StringRow{41100, "検索内容が正しくありません。", "The pattern is not valid."},
    StringRow{41101, "確認", "Kestrelux"},
    StringRow{41102, "許容誤差が正しくありません。", "The tolerance is not valid."},
    StringRow{41103, "確認", "Kestrelux"},
    StringRow{41104, "最大件数が正しくありません。", "The hit limit is not valid."},
    StringRow{41105, "確認", "Kestrelux"},
    StringRow{42000, "比較対象: ", "Compared with: "},
    StringRow{42001, "表示中: ", "Showing: "},
    StringRow{42002, "スナップショットを1つか2つ選んでください。", "Pick one or two snapshots."},
    StringRow{42003, "スナップショット (*.kxsnap);;すべてのファイル (*)", "Snapshots (*.kxsnap);;All Files (*)"},
    StringRow{42004, "スナップショットを保存しています...", "Saving the snapshot..."},
    StringRow{42005, "保存: %1 領域, %2 バイト, 読めない領域 %3", "Saved %1 regions, %2 bytes; %3 unreadable"},
    StringRow{42010, "スナップショットを保存できませんでした。", "The snapshot could not be saved."},
    StringRow{42011, "確認", "Kestrelux"},
    StringRow{42012, "スナップショットを開けませんでした。", "The snapshot could not be opened."},
    StringRow{42013, "確認", "Kestrelux"},
    StringRow{42014, "スナップショットと比較できませんでした。", "The snapshot could not be compared."},
    StringRow{42015, "確認", "Kestrelux"},
    StringRow{42016, "選択しているノードだけを保存しますか？（いいえ: プロセス全体）",
              "Save the selected node only? (No: the whole process)"},
    StringRow{42017, "確認", "Kestrelux"},
    StringRow{42100, "値の絞り込み", "Value Scan"},
    StringRow{42101, "型", "Type"},
    StringRow{42102, "書き込み可能な領域のみ", "Writable regions only"},
    StringRow{42103, "境界に揃える", "Aligned"},
    StringRow{42104, "許容誤差", "Tolerance"},
    StringRow{42105, "最初の検索", "First Scan"},
    StringRow{42106, "次の検索", "Next Scan"},
    StringRow{42107, "中止", "Cancel"},
    StringRow{42108, "終了", "End"},
    StringRow{42109, "書き込み", "Write"},
    StringRow{42110, "値", "Value"},
    StringRow{42111, "～", "to"},
    StringRow{42112, "書き込む値", "Value to write"},
    StringRow{42120, "値", "Value"},
    StringRow{42121, "範囲", "Range"},
    StringRow{42122, "不明", "Unknown"},
    StringRow{42130, "=", "="},
    StringRow{42131, "≠", "≠"},
    StringRow{42132, "<", "<"},
    StringRow{42133, ">", ">"},
    StringRow{42134, "増加", "Increased"},
    StringRow{42135, "減少", "Decreased"},
    StringRow{42136, "変化あり", "Changed"},
    StringRow{42137, "変化なし", "Unchanged"},
    StringRow{42138, "指定値だけ増加", "Increased by"},
    StringRow{42139, "指定値だけ減少", "Decreased by"},
    StringRow{42150, "アドレス", "Address"},
    StringRow{42151, "モジュール+オフセット", "Module+offset"},
    StringRow{42152, "現在値", "Current"},
    StringRow{42153, "前回値", "Previous"},
    StringRow{42160, "候補 %1 件", "%1 candidates"},
    StringRow{42161, "候補 %1 件 (先頭 %2 件を表示)", "%1 candidates (the first %2 shown)"},
    StringRow{42162, "読めない範囲 %1 個", "%1 ranges could not be read"},
    StringRow{42163, "失われた候補 %1 件", "%1 candidates lost"},
    StringRow{42164, "中止しました", "Cancelled"},
    StringRow{42165, "検索中...", "Scanning..."},
    StringRow{42166, "接続先で検索", "Scanned on the other instance"},
    StringRow{42170, "値が正しくありません。", "The value is not valid for the type."},
    StringRow{42171, "確認", "Kestrelux"},
    StringRow{42172, "検索できませんでした。", "The scan failed."},
    StringRow{42173, "確認", "Kestrelux"},
    StringRow{43001, "他のユーザーのプロセス", "another user's process"},
    StringRow{43002, "kernel.yama.ptrace_scope により禁止", "refused by kernel.yama.ptrace_scope"},
    StringRow{43003, "CAP_SYS_PTRACE がありません", "no CAP_SYS_PTRACE"},
    StringRow{43004, "ダンプ禁止のプロセス", "not dumpable (set-user-ID, or changed its ids)"},
    StringRow{43005, "カーネルスレッド", "a kernel thread"},
    StringRow{43006, "ゾンビプロセス", "a zombie"},
    StringRow{43007, "終了しました", "gone"},
    StringRow{43008, "拒否されました", "refused by the system"},
    StringRow{43011, "kernel.yama.ptrace_scope = 1 (子プロセスのみ)",
              "kernel.yama.ptrace_scope 1 (child processes only)"},
    StringRow{43012, "kernel.yama.ptrace_scope = 2 (CAP_SYS_PTRACE のみ)",
              "kernel.yama.ptrace_scope 2 (CAP_SYS_PTRACE only)"},
    StringRow{43013, "kernel.yama.ptrace_scope = 3 (すべて禁止)", "kernel.yama.ptrace_scope 3 (no process)"},
    StringRow{43021, "root で実行するか、プログラムに CAP_SYS_PTRACE を与えると開けます。",
              "Run it as root, or give the program CAP_SYS_PTRACE."},
    StringRow{43022, "kernel.yama.ptrace_scope を 0 にするか、root で実行するか、CAP_SYS_PTRACE を与えると開けます。",
              "Set kernel.yama.ptrace_scope to 0, run it as root, or give the program CAP_SYS_PTRACE."},
    StringRow{43023, "プログラムに CAP_SYS_PTRACE を与えると開けます (コンテナでは --cap-add SYS_PTRACE)。",
              "Give the program CAP_SYS_PTRACE (in a container: --cap-add SYS_PTRACE)."},
    StringRow{43025, "ユーザーメモリを持たないため、開けません。", "It has no user memory to open."},
    StringRow{43026, "終了していて、メモリはもうありません。", "It has ended and holds no memory."},
    StringRow{43027, "プロセス一覧を更新してください。", "Refresh the list."},
    StringRow{43028, "セキュリティモジュール (SELinux、AppArmor) の設定を確認してください。",
              "A security module (SELinux, AppArmor) refused it; check its rules."},
    StringRow{43033, "kernel.yama.ptrace_scope = 3 は再起動まで変えられないため、開けません。",
              "Level 3 holds until the next boot: no program can open it."},
    StringRow{43040, "このプロセスは開けません: ", "This process cannot be opened: "},
    StringRow{43041, "確認", "Kestrelux"},
    StringRow{43051, "理由", "Reason"},
    StringRow{43052, "開けない理由は、この機械のプロセスについてだけ分かります。",
              "Reasons are known for this machine's processes only."},
    StringRow{45000, "不正な入力値です", "The input is not valid."},
    StringRow{45001, "確認", "Kestrelux"},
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
    StringRow{57664, "ﾊﾞｰｼﾞｮﾝ情報\nﾊﾞｰｼﾞｮﾝ情報", "Show the version\nAbout Kestrelux"},
    StringRow{57665, "ｱﾌﾟﾘｹｰｼｮﾝを終了する\n終了", "Exit the program\nExit"},
    StringRow{57670, "ﾍﾙﾌﾟ目次\nﾍﾙﾌﾟ目次", "Help contents\nHelp Contents"},
    StringRow{57680, "次のｳｨﾝﾄﾞｳに切り替える\n次のﾍﾟｲﾝ", "Switch to the next pane\nNext Pane"},
    StringRow{57681, "前のｳｨﾝﾄﾞｳに切り替える\n前のﾍﾟｲﾝ", "Switch to the previous pane\nPrevious Pane"},
    StringRow{59392, "ﾂｰﾙ ﾊﾞｰの 表示/非表示\nﾂｰﾙ ﾊﾞｰの表示切り替え", "Show or hide the toolbar\nToggle Toolbar"},
    StringRow{59393, "ｽﾃｰﾀｽ ﾊﾞｰの 表示/非表示\nｽﾃｰﾀｽ ﾊﾞｰの表示切り替え",
              "Show or hide the status bar\nToggle Status Bar"},
};

// This is checked when compiling, so a row added out of order fails the build instead of making
// lower_bound miss ids later. The strict less-than lets equal ids pass. A repeated id therefore
// still compiles, and the lookup returns the first of the equal rows.
static_assert(std::is_sorted(kStrings.begin(), kStrings.end(),
                             [](const StringRow& a, const StringRow& b) { return a.id < b.id; }),
              "the string table is looked up by binary search");

// Splits the text of id, in the current language, at its first line break. For example, "Save to
// File\nSave to File" gives the prompt before the break and the tooltip after it. A text without a
// break is all prompt with an empty tooltip, and an unknown id gives two empty views.
std::pair<std::string_view, std::string_view> SplitCommandString(int id)
{
    // Goes through StringOrEmpty, so the split follows CurrentLanguage at the time of the call and
    // needs no nullopt branch of its own.
    const std::string_view text = StringOrEmpty(id);
    // Only the first '\n' divides the text; any later break stays inside the tooltip half.
    const auto lineBreak = text.find('\n');
    // Covers both an unknown id, whose text is empty, and an ordinary row such as an error
    // message, which comes back whole as the prompt.
    if (lineBreak == std::string_view::npos) return {text, {}};
    // lineBreak + 1 is at most size(), so substr stays in range even when the break is the last
    // character and then gives an empty tooltip. Both halves are views into the same table
    // literal.
    return {text.substr(0, lineBreak), text.substr(lineBreak + 1)};
}

}  // namespace

// Exposes the whole table in ascending id order, the order the static_assert holds it to, for
// callers that walk every row and read both languages.
std::span<const StringRow> AllStrings()
{
    // The array converts to a span over storage that lives for the whole program, so the span
    // never outlives its rows.
    return kStrings;
}

// Reads the language on each call instead of keeping it, so a lookup made after SetLanguage
// already follows the new language.
std::optional<std::string_view> LoadString(int id)
{
    return LoadString(id, CurrentLanguage());
}

// Looks the id up in the given language whatever the current one is. nullopt means no row has this
// id, and never stands for an empty text.
std::optional<std::string_view> LoadString(int id, Language language)
{
    // lower_bound, given an element-to-id comparison, yields the first row whose id is not below
    // the one asked for. For 20001 that is row 20001. For the absent 20010 it is row 21000, the
    // next id after 20009, which the following test rejects.
    const auto it = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                     [](const StringRow& e, int value) { return e.id < value; });
    // Both tests are needed. end() comes back for an id above the last row (59393), and a row with
    // a different id comes back for an id that falls in a gap between rows.
    if (it == kStrings.end() || it->id != id) return std::nullopt;
    // Goes through Text so the rule matches Text::In everywhere: the English form only when
    // English is asked for and the row's English is not empty, and the Japanese form in every
    // other case.
    return Text{it->ja, it->en}.In(language);
}

// Collapses a missing id into an empty view. A caller such as MessageBoxText::Caption therefore
// cannot tell an unknown id from an empty text, and shows nothing for either.
std::string_view StringOrEmpty(int id)
{
    return LoadString(id).value_or(std::string_view{});
}

std::string_view CommandPrompt(int id)
{
    // Keeps the first half of the split. CommandTooltip does the whole lookup again for the second
    // half, so each part costs one binary search of the table.
    return SplitCommandString(id).first;
}

// The part after the first line break. For id 32794 in English that is "Connect". It is empty when
// the text has no break or the id is unknown.
std::string_view CommandTooltip(int id)
{
    return SplitCommandString(id).second;
}

}  // namespace kx
