#include "ui/StringTable.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kx {

namespace {

struct StringEntry {
    int id;
    std::string_view text;
};

// Sorted by id. Command strings are "prompt\ntooltip".
constexpr std::array kStrings{
    StringEntry{10000, "InformationText"},
    StringEntry{10001, "ModuleDate"},
    StringEntry{10002, "MemoryDate"},
    StringEntry{10003, "NetworkStatus"},
    StringEntry{20000, "切断されました。"},
    StringEntry{20001, "確認"},
    StringEntry{20002, "入力されていません。"},
    StringEntry{20003, "確認"},
    StringEntry{20004, "プロセスが存在しません。"},
    StringEntry{20005, "確認"},
    StringEntry{20006, "メモリ情報を更新しますか？"},
    StringEntry{20007, "確認"},
    StringEntry{20008, "メモリの書き換えに失敗しました。"},
    StringEntry{20009, "確認"},
    StringEntry{21000, "ファイルを保存できませんでした。"},
    StringEntry{21001, "確認"},
    StringEntry{21002, "ヘルプファイルが見つかりません。"},
    StringEntry{21003, "確認"},
    StringEntry{25001, "未接続"},
    StringEntry{25002, "接続処理中"},
    StringEntry{26000, "接続先が見つかりません"},
    StringEntry{26010, "接続先の指定が正しくありません。"},
    StringEntry{26011, "確認"},
    StringEntry{32771, "プロセス選択\nプロセス選択"},
    StringEntry{32772, "変化検出 下方\n変化検出 下方"},
    StringEntry{32773, "変化検出 上方\n変化検出 上方"},
    StringEntry{32774, "一行バイト数\n一行バイト数"},
    StringEntry{32775, "ずれバイト数\nずれバイト数"},
    StringEntry{32776, "表示アドレス指定\n表示アドレス指定"},
    StringEntry{32777, "ダンプ更新\nダンプ更新"},
    StringEntry{32778, "検索\n検索"},
    StringEntry{32779, "検索 上方\n検索 上方"},
    StringEntry{32780, "検索 下方\n検索 下方"},
    StringEntry{32781, "プロセス更新\nプロセス更新"},
    StringEntry{32791, "表示列選択\n表示列選択"},
    StringEntry{32793, "ファイル保存\nファイル保存"},
    StringEntry{32794, "ネットワーク接続開始\n接続開始"},
    StringEntry{32795, "ネットワーク接続停止\n接続停止"},
    StringEntry{57664, "ﾊﾞｰｼﾞｮﾝ情報\nﾊﾞｰｼﾞｮﾝ情報"},
    StringEntry{57665, "ｱﾌﾟﾘｹｰｼｮﾝを終了する\n終了"},
    StringEntry{57670, "ﾍﾙﾌﾟ目次\nﾍﾙﾌﾟ目次"},
    StringEntry{57680, "次のｳｨﾝﾄﾞｳに切り替える\n次のﾍﾟｲﾝ"},
    StringEntry{57681, "前のｳｨﾝﾄﾞｳに切り替える\n前のﾍﾟｲﾝ"},
    StringEntry{59392, "ﾂｰﾙ ﾊﾞｰの 表示/非表示\nﾂｰﾙ ﾊﾞｰの表示切り替え"},
    StringEntry{59393, "ｽﾃｰﾀｽ ﾊﾞｰの 表示/非表示\nｽﾃｰﾀｽ ﾊﾞｰの表示切り替え"},
};

static_assert(std::is_sorted(kStrings.begin(), kStrings.end(),
                             [](const StringEntry& a, const StringEntry& b) { return a.id < b.id; }),
              "the string table is looked up by binary search");

std::pair<std::string_view, std::string_view> SplitCommandString(int id)
{
    const std::string_view text = StringOrEmpty(id);
    const auto lineBreak = text.find('\n');
    if (lineBreak == std::string_view::npos) return {text, {}};
    return {text.substr(0, lineBreak), text.substr(lineBreak + 1)};
}

}  // namespace

std::optional<std::string_view> LoadString(int id)
{
    const auto it = std::lower_bound(kStrings.begin(), kStrings.end(), id,
                                     [](const StringEntry& e, int value) { return e.id < value; });
    if (it == kStrings.end() || it->id != id) return std::nullopt;
    return it->text;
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
