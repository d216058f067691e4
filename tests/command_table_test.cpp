/*
 * Tests the command table: which command ids are enabled or checked for a given CommandState, the
 * accelerator keys, the main menu, tool bar and context-menu layouts, and the prompt and tooltip
 * strings each command carries. Most tests build a CommandState by hand with State and Comparing.
 * They then run every entry of Commands() through IsCommandEnabled and compare the result with an
 * expected set of ids. A fixture builds a CKestreluxDoc over FakeProcessServices holding one
 * process, so ReadCommandState can be checked as the document selects that process and reads dump
 * windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ui/StringTable.h"
#include "document/KestreluxDoc.h"
#include "frame/CommandTable.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

// Commands enabled in every case of the enabling table, even with no document; every expected set
// there is built on top of this one.
const std::set<int> kAlways{cmd::kBytesPerLine, cmd::kShiftBytes,    cmd::kColumns,   cmd::kProperties, cmd::kRewrite,
                            cmd::kAppAbout,     cmd::kAppExit,       cmd::kHelpIndex, cmd::kNextPane,   cmd::kPrevPane,
                            cmd::kViewToolBar,  cmd::kViewStatusBar, cmd::kFileNew,   cmd::kFileOpen,   cmd::kFileSave,
                            cmd::kFilePrint,    cmd::kEditCopy,      cmd::kEditCut,   cmd::kEditPaste,  cmd::kEditUndo,
                            cmd::kCharEncoding, cmd::kInspector, cmd::kLiveUpdate, cmd::kLiveInterval};
// Enabled only with a document, a usable source and a held dump: the remote case with an unusable
// source and a dump leaves them all off.
const std::set<int> kDumpCommands{cmd::kChangeDown, cmd::kChangeUp, cmd::kDisplayAddress, cmd::kDumpRefresh,
                                  cmd::kSearch,     cmd::kSearchUp, cmd::kSearchDown};

// A map and a usable source: the process can be refreshed, searched, saved and scanned.
const std::set<int> kMapCommands{cmd::kProcessRefresh, cmd::kProcessSearch, cmd::kSnapshotSave, cmd::kValueScan};

// Takes the first set by value, so each call returns a fresh union and leaves the shared constant
// sets untouched; nesting calls builds larger sets.
std::set<int> Plus(std::set<int> a, const std::set<int>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// Sets only the five fields the enabling cases vary; every other CommandState field, including
// comparing, keeps its default.
CommandState State(bool doc, bool usable, bool local, std::uint32_t regions, bool dump)
{
    CommandState s;
    s.hasDocument = doc;
    s.sourceUsable = usable;
    s.localSource = local;
    s.regionCount = regions;
    s.dumpHeld = dump;
    return s;
}

// Works on a copy, so it can wrap any State(...) result and switch on only the comparing flag.
CommandState Comparing(CommandState s)
{
    s.comparing = true;
    return s;
}

// A labelled state and the exact set of ids that must be enabled in it; any id in Commands()
// outside the set must be disabled.
struct EnableCase {
    const char* name;
    CommandState state;
    std::set<int> enabled;
};

TEST(CommandTableTest, EnablingFollowsTheDocumentState)
{
    // The cases spell out the rules. kProcessSelect and kSnapshotCompare appear only with a usable
    // source. kConnect appears only in the local cases and kDisconnect only in the remote ones,
    // even while the link is down. kSaveFile follows a held dump even when the source is unusable.
    // kSnapshotCompareEnd needs comparing. With no document only kAlways is left, whatever the
    // other flags say.
    const EnableCase cases[] = {
        {"start-up, no process", State(true, true, true, 0, false),
         Plus(kAlways, {cmd::kProcessSelect, cmd::kConnect, cmd::kSnapshotCompare})},
        {"process selected, no dump", State(true, true, true, 12, false),
         Plus(Plus(kAlways, kMapCommands), {cmd::kProcessSelect, cmd::kConnect, cmd::kSnapshotCompare})},
        {"dump held, no map (process gone)", State(true, true, true, 0, true),
         Plus(Plus(kAlways, kDumpCommands), {cmd::kProcessSelect, cmd::kSaveFile, cmd::kConnect, cmd::kSnapshotCompare})},
        {"local with map and dump", State(true, true, true, 12, true),
         Plus(Plus(Plus(kAlways, kDumpCommands), kMapCommands),
              {cmd::kProcessSelect, cmd::kSaveFile, cmd::kConnect, cmd::kSnapshotCompare})},
        {"remote, link up", State(true, true, false, 12, true),
         Plus(Plus(Plus(kAlways, kDumpCommands), kMapCommands),
              {cmd::kProcessSelect, cmd::kSaveFile, cmd::kDisconnect, cmd::kSnapshotCompare})},
        {"comparing with a snapshot", Comparing(State(true, true, true, 12, true)),
         Plus(Plus(Plus(kAlways, kDumpCommands), kMapCommands),
              {cmd::kProcessSelect, cmd::kSaveFile, cmd::kConnect, cmd::kSnapshotCompare, cmd::kSnapshotCompareEnd})},
        {"remote, connecting or dropped, dump held", State(true, false, false, 12, true),
         Plus(kAlways, {cmd::kSaveFile, cmd::kDisconnect})},
        {"remote, connecting, nothing held", State(true, false, false, 0, false), Plus(kAlways, {cmd::kDisconnect})},
        {"no document", State(false, true, true, 12, true), kAlways},
        {"no document, a comparison flag left over", Comparing(State(false, true, true, 12, true)), kAlways},
    };
    // Checks both directions for every table entry, so a command added to Commands() without being
    // added to these sets fails here.
    for (const EnableCase& c : cases) {
        for (const Command& command : Commands()) {
            EXPECT_EQ(IsCommandEnabled(command.id, c.state), c.enabled.count(command.id) == 1)
                << c.name << ": command " << command.id;
        }
    }
}

TEST(CommandTableTest, UnknownCommandsAreDisabled)
{
    const CommandState s = State(true, true, true, 12, true);
    // Ids absent from the table, zero included, read as disabled even in the fullest state, and
    // FindCommand returns nullptr for them.
    for (const int id : {0, 1, 32770, 32782, 32797, 57602, 59394}) EXPECT_FALSE(IsCommandEnabled(id, s)) << id;
    EXPECT_EQ(FindCommand(32790), nullptr);
}

TEST(CommandTableTest, BarTogglesCarryCheckMarksWhileTheirBarIsShown)
{
    struct {
        bool toolBar;
        bool statusBar;
    } const cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        // Starts from a default state each time, so only the flags set below can produce a check
        // mark.
        CommandState s;
        s.toolBarShown = c.toolBar;
        s.statusBarShown = c.statusBar;
        EXPECT_EQ(IsCommandChecked(cmd::kViewToolBar, s), c.toolBar);
        EXPECT_EQ(IsCommandChecked(cmd::kViewStatusBar, s), c.statusBar);
        // A command that is no toggle is never checked, whatever the bars show.
        EXPECT_FALSE(IsCommandChecked(cmd::kProcessSelect, s));
        // The inspector and the live view keep their own marks.
        s.inspectorShown = c.toolBar;
        s.liveUpdateOn = c.statusBar;
        EXPECT_EQ(IsCommandChecked(cmd::kInspector, s), c.toolBar);
        EXPECT_EQ(IsCommandChecked(cmd::kLiveUpdate, s), c.statusBar);
        // Checked again after inspectorShown was set, to show the inspector flag does not move the
        // tool bar mark.
        EXPECT_EQ(IsCommandChecked(cmd::kViewToolBar, s), c.toolBar);
        EXPECT_FALSE(IsCommandChecked(cmd::kLiveInterval, s));
    }
    // Exactly these four ids are checkable; kLiveInterval, which sits beside kLiveUpdate, is not.
    for (const Command& command : Commands()) {
        const bool toggle = command.id == cmd::kViewToolBar || command.id == cmd::kViewStatusBar ||
                            command.id == cmd::kInspector || command.id == cmd::kLiveUpdate;
        EXPECT_EQ(IsCommandCheckable(command.id), toggle) << command.id;
    }
}

TEST(CommandTableTest, AcceleratorsBindTheClassicKeys)
{
    struct {
        const char* key;
        int command;
    } const expected[] = {
        {"Shift+F3", cmd::kSearchUp}, {"F3", cmd::kSearchDown},     {"Shift+F4", cmd::kChangeUp},
        {"F4", cmd::kChangeDown},     {"F6", cmd::kNextPane},       {"Shift+F6", cmd::kPrevPane},
        {"Ctrl+N", cmd::kFileNew},    {"Ctrl+O", cmd::kFileOpen},   {"Ctrl+S", cmd::kFileSave},
        {"Ctrl+P", cmd::kFilePrint},  {"Ctrl+Z", cmd::kEditUndo},   {"Alt+Backspace", cmd::kEditUndo},
        {"Ctrl+X", cmd::kEditCut},    {"Shift+Del", cmd::kEditCut}, {"Ctrl+C", cmd::kEditCopy},
        {"Ctrl+Ins", cmd::kEditCopy}, {"Ctrl+V", cmd::kEditPaste},  {"Shift+Ins", cmd::kEditPaste},
        {"F5", cmd::kDumpRefresh},    {"Shift+F5", cmd::kLiveUpdate},
        {"Ctrl+Shift+F", cmd::kProcessSearch},
    };
    // Pairs of key text and command id are compared in table order, so order, key spelling and
    // duplicates all count; undo, cut, copy and paste each have two keys.
    std::vector<std::pair<std::string, int>> actual;
    for (const Accelerator& a : Accelerators()) actual.emplace_back(KeyChordText(a.key), a.commandId);
    std::vector<std::pair<std::string, int>> wanted;
    for (const auto& e : expected) wanted.emplace_back(e.key, e.command);
    EXPECT_EQ(actual, wanted);

    // The standard file and edit keys reach no handler; every other bound command has one.
    for (const Accelerator& a : Accelerators()) {
        const Command* command = FindCommand(a.commandId);
        // Asserted so a binding to an unknown command stops the test before the dereference below.
        ASSERT_NE(command, nullptr) << a.commandId;
        // Any bound id numerically between kFileNew and kEditUndo counts as standard and must
        // report no handler; every other bound command must report one.
        const bool standard = a.commandId >= cmd::kFileNew && a.commandId <= cmd::kEditUndo;
        EXPECT_EQ(command->hasHandler, !standard) << a.commandId;
    }
}

TEST(CommandTableTest, KeyOfADisabledCommandDoesNothing)
{
    // F3 without a dump image: its command is disabled, so the key is ignored.
    const auto f3 = std::find_if(Accelerators().begin(), Accelerators().end(),
                                 [](const Accelerator& a) { return KeyChordText(a.key) == "F3"; });
    // Asserted before the iterator is dereferenced; the key is found by its text, so its position
    // in the table does not matter.
    ASSERT_NE(f3, Accelerators().end());
    EXPECT_FALSE(IsCommandEnabled(f3->commandId, State(true, true, true, 12, false)));
}

TEST(CommandTableTest, MainMenuHasTheClassicLayout)
{
    // Each popup becomes its Japanese title line followed by one line per item: "-" for a
    // separator, otherwise "id text". The single comparison below then pins popup order, item
    // order, ids and texts together.
    std::vector<std::string> lines;
    for (const MenuPopup& popup : MainMenu()) {
        lines.push_back(std::string(popup.title.ja));
        for (const MenuItem& item : popup.items) {
            lines.push_back(item.commandId == cmd::kSeparator
                                ? std::string("-")
                                : std::to_string(item.commandId) + " " + std::string(item.text.ja));
        }
    }
    const std::vector<std::string> expected{
        "システム(&F)",
        "32771 プロセス選択(&P)",
        "32781 プロセス更新(&O)",
        "32777 ダンプ更新(&R)",
        "32793 ファイル保存(&F)",
        "-",
        "32840 スナップショット保存(&N)",
        "32841 スナップショットと比較(&C)",
        "32842 比較終了(&E)",
        "-",
        "57665 終了(&X)",
        "表示(&V)",
        "59392 ﾂｰﾙ ﾊﾞｰ(&T)",
        "59393 ｽﾃｰﾀｽ ﾊﾞｰ(&S)",
        "-",
        "32774 一行バイト数(&L)",
        "32775 ずれバイト数(&B)",
        "32791 表示列選択(&R)",
        "32860 文字コード選択(&E)",
        "-",
        "32800 データインスペクタ(&I)",
        "-",
        "32801 自動更新(&U)",
        "32802 更新間隔(&N)",
        "検索(&S)",
        "32778 検索(&S)",
        "32779 検索\u3000上方(&U)",
        "32780 検索\u3000下方(&D)",
        "32820 プロセス内検索(&F)",
        "-",
        "32773 変化検出\u3000上方(&+)",
        "32772 変化検出\u3000下方(&-)",
        "-",
        "32776 表示アドレス指定(&A)",
        "-",
        "32843 値の絞り込み(&V)",
        "ネットワーク(&N)",
        "32794 接続開始(&C)",
        "32795 接続停止(&D)",
        "ﾍﾙﾌﾟ(&H)",
        "57670 ﾍﾙﾌﾟ目次(&H)",
        "57664 ﾊﾞｰｼﾞｮﾝ情報(&A)",
    };
    EXPECT_EQ(lines, expected);

    // The command table's own menu text is the one the menu shows.
    for (const MenuPopup& popup : MainMenu()) {
        for (const MenuItem& item : popup.items) {
            if (item.commandId == cmd::kSeparator) continue;
            const Command* command = FindCommand(item.commandId);
            ASSERT_NE(command, nullptr);
            // The command's own menuText must equal the popup item's text, so the two definitions
            // cannot drift apart.
            EXPECT_TRUE(command->menuText == item.text) << item.commandId;
        }
    }
}

TEST(CommandTableTest, MenuItemsShowTheirKeyAfterATab)
{
    const struct {
        MenuItem item;
        const char* label;
    } cases[] = {
        {{cmd::kSearchDown, "検索\u3000下方(&D)"}, "検索\u3000下方(&D)\tF3"},
        {{cmd::kChangeUp, "変化検出\u3000上方(&+)"}, "変化検出\u3000上方(&+)\tShift+F4"},
        {{cmd::kDumpRefresh, "ダンプ更新(&R)"}, "ダンプ更新(&R)\tF5"},
        {{cmd::kProcessSelect, "プロセス選択(&P)"}, "プロセス選択(&P)"},
        {{cmd::kLiveUpdate, "自動更新(&U)"}, "自動更新(&U)\tShift+F5"},
    };
    // MenuItemLabel appends a tab and the text of the command's key; kProcessSelect, which has no
    // accelerator, keeps its bare text.
    for (const auto& c : cases) EXPECT_EQ(MenuItemLabel(c.item), c.label);
    // Every popup title has its Alt letter, and no two share one.
    std::set<char> letters;
    for (const MenuPopup& popup : MainMenu()) {
        // The Alt letter is the character right after the first '&'; a failed set insert means two
        // popups share a letter.
        const auto amp = popup.title.ja.find('&');
        ASSERT_NE(amp, std::string_view::npos) << popup.title.ja;
        EXPECT_TRUE(letters.insert(popup.title.ja[amp + 1]).second) << popup.title.ja;
    }
}

TEST(CommandTableTest, ToolBarAndPopupsHaveTheClassicOrder)
{
    const std::vector<int> toolBar(ToolBarButtons().begin(), ToolBarButtons().end());
    // The zeros split the buttons into groups, as the {0, ""} entries split the tree popup below.
    EXPECT_EQ(toolBar, (std::vector<int>{32771, 32781, 32777, 0, 32793, 0, 57664}));

    // Size asserted first so indexing with kTreePopup and kDumpPopup cannot run past the end.
    ASSERT_EQ(ContextMenus().size(), 2u);
    const MenuPopup& tree = ContextMenus()[kTreePopup];
    const MenuPopup& dump = ContextMenus()[kDumpPopup];
    EXPECT_EQ(tree.title.ja, "RightClick");
    EXPECT_EQ(dump.title.ja, "RightClick3");
    std::vector<std::pair<int, std::string>> items;
    for (const MenuItem& item : tree.items) items.emplace_back(item.commandId, std::string(item.text.ja));
    // Unlike the main menu, the tree popup's texts carry no '&' letters.
    const std::vector<std::pair<int, std::string>> expected{
        {32777, "ダンプ更新"},         {0, ""}, {32779, "検索\u3000上方"},
        {32780, "検索\u3000下方"},     {0, ""}, {32773, "変化検出\u3000上方"},
        {32772, "変化検出\u3000下方"}, {0, ""}, {32792, "プロパティ"},
    };
    EXPECT_EQ(items, expected);
    ASSERT_EQ(dump.items.size(), 1u);
    EXPECT_EQ(dump.items[0].commandId, cmd::kRewrite);
    EXPECT_EQ(dump.items[0].text.ja, "メモリ書換");
    // Properties is enabled even before any leaf was clicked.
    EXPECT_TRUE(IsCommandEnabled(cmd::kProperties, State(true, true, true, 0, false)));
}

TEST(CommandTableTest, PromptsAndTooltipsComeFromTheCommandStrings)
{
    struct {
        int id;
        const char* prompt;
        const char* tooltip;
    } const cases[] = {
        {32771, "プロセス選択", "プロセス選択"},
        {32779, "検索 上方", "検索 上方"},  // ASCII blank here, unlike the menu
        {32794, "ネットワーク接続開始", "接続開始"},
        {32795, "ネットワーク接続停止", "接続停止"},
        {57665, "ｱﾌﾟﾘｹｰｼｮﾝを終了する", "終了"},
        {57680, "次のｳｨﾝﾄﾞｳに切り替える", "次のﾍﾟｲﾝ"},
        {57681, "前のｳｨﾝﾄﾞｳに切り替える", "前のﾍﾟｲﾝ"},
        {59392, "ﾂｰﾙ ﾊﾞｰの 表示/非表示", "ﾂｰﾙ ﾊﾞｰの表示切り替え"},
        {59393, "ｽﾃｰﾀｽ ﾊﾞｰの 表示/非表示", "ｽﾃｰﾀｽ ﾊﾞｰの表示切り替え"},
        {32792, "", ""},  // no string
        {32796, "", ""},
    };
    for (const auto& c : cases) {
        const Command* command = FindCommand(c.id);
        ASSERT_NE(command, nullptr) << c.id;
        EXPECT_EQ(command->Prompt(), c.prompt) << c.id;
        EXPECT_EQ(command->Tooltip(), c.tooltip) << c.id;
    }
    // Every toolbar button has a tooltip.
    for (const int id : ToolBarButtons()) {
        if (id == cmd::kSeparator) continue;
        // Dereferenced without a null check, so every non-separator button must exist in the
        // command table.
        EXPECT_FALSE(FindCommand(id)->Tooltip().empty()) << id;
    }
}

// One fake process, kPid, named "target", with a committed 0x2000-byte region at 0x10000 and an
// executable image region at 0x400000 backed by a module of the same range. The document takes
// ownership of the services.
class CommandStateTest : public ::testing::Test {
protected:
    CommandStateTest()
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        auto& process = services->AddProcess(kPid, "target");
        process.regions = {test::Committed(0x10000, 0x2000)};
        test::FakeModule exe;
        // The module's handle and start are both its load address, 0x400000.
        exe.handle = exe.start = 0x400000;
        exe.size = 0x1000;
        exe.path = "/bin/target";
        process.modules = {exe};
        process.regions.push_back(test::Committed(0x400000, 0x1000, region::kExecuteRead, region::kTypeImage));
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
    }

    static constexpr ProcessId kPid = 77;
    std::unique_ptr<CKestreluxDoc> doc_;
};

TEST_F(CommandStateTest, ReadsTheDocumentAsItChanges)
{
    // The last two arguments set toolBarShown and statusBarShown, as the true/false read back
    // shows. A fresh document has no selected process, no regions and no dump, so kProcessRefresh
    // is off.
    CommandState s = ReadCommandState(doc_.get(), true, false);
    EXPECT_TRUE(s.hasDocument);
    EXPECT_TRUE(s.sourceUsable);
    EXPECT_TRUE(s.localSource);
    EXPECT_EQ(s.regionCount, 0u);
    EXPECT_EQ(s.selectedProcess, 0u);
    EXPECT_FALSE(s.dumpHeld);
    EXPECT_TRUE(s.toolBarShown);
    EXPECT_FALSE(s.statusBarShown);
    EXPECT_FALSE(IsCommandEnabled(cmd::kProcessRefresh, s));

    // Selecting returns 1 and loads the map, so regionCount turns positive and kProcessRefresh
    // turns on; kDumpRefresh stays off until a window is read.
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    s = ReadCommandState(doc_.get(), true, true);
    EXPECT_EQ(s.selectedProcess, kPid);
    EXPECT_GT(s.regionCount, 0u);
    EXPECT_TRUE(IsCommandEnabled(cmd::kProcessRefresh, s));
    EXPECT_FALSE(IsCommandEnabled(cmd::kDumpRefresh, s));

    // 0x10000 lies in the committed region, so the read succeeds and a dump is held; after this
    // first read previousOwned is still false.
    ASSERT_EQ(doc_->ReadDumpWindow(0x10000), 1);
    s = ReadCommandState(doc_.get(), true, true);
    EXPECT_TRUE(s.dumpHeld);
    EXPECT_FALSE(s.previousOwned);
    EXPECT_TRUE(IsCommandEnabled(cmd::kDumpRefresh, s));
    EXPECT_TRUE(IsCommandEnabled(cmd::kSaveFile, s));

    // Only a second read of a window makes previousOwned true.
    ASSERT_EQ(doc_->ReadDumpWindow(0x10000), 1);
    EXPECT_TRUE(ReadCommandState(doc_.get(), true, true).previousOwned);

    // An unreadable address leaves no image.
    EXPECT_EQ(doc_->ReadDumpWindow(0x7000000), 0);
    // 0x7000000 lies outside both fake regions; the failed read returns 0 and clears the held
    // image.
    EXPECT_FALSE(ReadCommandState(doc_.get(), true, true).dumpHeld);
}

TEST(CommandStateNoDocumentTest, OnlyTheAlwaysCommandsAreEnabled)
{
    // With no document even the selection and network commands are off, while kAppExit stays on;
    // the tool bar is passed as hidden, so it carries no mark.
    const CommandState s = ReadCommandState(nullptr, false, true);
    EXPECT_FALSE(s.hasDocument);
    EXPECT_FALSE(IsCommandEnabled(cmd::kProcessSelect, s));
    EXPECT_FALSE(IsCommandEnabled(cmd::kConnect, s));
    EXPECT_FALSE(IsCommandEnabled(cmd::kDisconnect, s));
    EXPECT_TRUE(IsCommandEnabled(cmd::kAppExit, s));
    EXPECT_FALSE(IsCommandChecked(cmd::kViewToolBar, s));
}

}  // namespace
}  // namespace kx
