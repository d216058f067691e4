/*
 * Checks the fixed data behind the version dialog and the message strings. It compares the history
 * list lines shown in the dialog with the stored history, checks the dialog template's layout, and
 * checks that its version text matches KX_VERSION. It also checks that each message box pairs its
 * text with a shared caption, and that unknown string ids load as nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/StringTable.h"
#include "app/VersionInfo.h"

namespace kx {
namespace {

TEST(VersionInfoTest, ListShowsTheHistoryNewestFirst)
{
    const std::vector<std::string> expected{
        "Ver 2.00 2002/07/10",
        "    ネットワーク接続機能追加",
        "    メモリ書換機能追加",
        "Ver 1.51 2002/06/16",
        "    Win9x系に対応の不具合修正",
        "Ver 1.50 2002/06/15",
        "    Win9x系に対応",
        "Ver 1.20 2002/06/05",
        "    マップファイル名表示を追加",
        "Ver 1.10 2002/05/31",
        "    検索、変化分の表示色を変える",
        "Ver 1.00 2002/05/21",
        "    初回リリース(1.00)",
    };
    EXPECT_EQ(VersionListLines(), expected);
    // The stored history's first entry is the last displayed line, so the list shows entries in
    // the opposite order to how they are stored.
    ASSERT_EQ(VersionHistory().size(), 13u);
    EXPECT_EQ(VersionHistory().front().ja, "    初回リリース(1.00)");
}

TEST(VersionInfoTest, DialogTemplate)
{
    const DialogTemplate& d = VersionInfoDialog();
    EXPECT_EQ(d.title.ja, "ﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_EQ(d.fontFace, "ＭＳ ゴシック");
    EXPECT_EQ(d.pointSize, 9);
    EXPECT_EQ(d.width, 256);
    EXPECT_EQ(d.height, 123);
    ASSERT_EQ(d.controls.size(), 4u);
    EXPECT_EQ(d.controls[1].text.ja, "Kestrelux Version 2.00");
    // The dialog's number is the one --version prints (both programs print KX_VERSION).
    EXPECT_EQ(d.controls[1].text.ja, std::string("Kestrelux Version ") + KX_VERSION);
    // Control 2 is the list that VersionListLines fills, and control 3 is the button that closes
    // the dialog by default.
    EXPECT_EQ(d.controls[2].id, kVersionListId);
    EXPECT_EQ(d.controls[3].kind, ControlKind::DefaultButton);
    EXPECT_EQ(kAppTitle, "Kestrelux");
}

TEST(StringTableTest, EveryMessageHasItsTextAndTheCaptionConfirm)
{
    struct {
        MessageBoxText box;
        const char* text;
    } const cases[] = {
        {kMsgDisconnected, "切断されました。"},
        {kMsgNotEntered, "入力されていません。"},
        {kMsgNoProcess, "プロセスが存在しません。"},
        {kMsgAskRefreshMemory, "メモリ情報を更新しますか？"},
        {kMsgWriteFailed, "メモリの書き換えに失敗しました。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.box.Text(), c.text);
        EXPECT_EQ(c.box.Caption(), "確認") << c.box.textId;
        // Each message's caption is stored under the string id directly after its text id.
        EXPECT_EQ(LoadString(c.box.textId + 1), std::optional<std::string_view>("確認"));
    }
    EXPECT_EQ(StringOrEmpty(sid::kLinkDownText), "未接続");
    EXPECT_EQ(StringOrEmpty(sid::kLinkConnectingText), "接続処理中");
    // Ids with no entry load as nullopt, and CommandPrompt turns such a missing entry into an
    // empty string.
    EXPECT_EQ(LoadString(25003), std::nullopt);
    EXPECT_EQ(LoadString(32792), std::nullopt);
    EXPECT_EQ(CommandPrompt(32792), "");
}

}  // namespace
}  // namespace kx
