/*
 * Defines the program's commands, key bindings, menus, context menus and toolbar as compile-time
 * tables, and answers the frame's questions about them. Each command is described once in
 * kCommands, by id, with its menu and popup text and the rules for enabling and checking it. Menus
 * are built from ids through CommandRow, so their text always comes from that one row. At run time
 * the frame calls ReadCommandState once to capture the document and bar state, then asks
 * IsCommandEnabled and IsCommandChecked for each id; both look the id up by binary search in
 * kCommands.
 */
#include "frame/CommandTable.h"

#include <algorithm>
#include <array>

#include "ui/StringTable.h"
#include "document/KestreluxDoc.h"

namespace kx {

namespace {

using R = EnableRule;

// Rows must stay in ascending id order, which the static_assert below checks. A row with an empty
// menuText has no main-menu item. The rows with hasHandler false are the standard editing and file
// keys: they are listed only so their accelerators resolve to a known id.
constexpr std::array kCommands{
    Command{cmd::kProcessSelect, {"プロセス選択(&P)", "Select &Process..."}, R::SourceUsable},
    Command{cmd::kChangeDown,
            {"変化検出　下方(&-)", "Next Change (&-)"},
            R::DumpAndUsable,
            CheckRule::None,
            true,
            {"変化検出　下方", "Next Change"}},
    Command{cmd::kChangeUp,
            {"変化検出　上方(&+)", "Previous Change (&+)"},
            R::DumpAndUsable,
            CheckRule::None,
            true,
            {"変化検出　上方", "Previous Change"}},
    Command{cmd::kBytesPerLine, {"一行バイト数(&L)", "Bytes per &Line..."}, R::Always},
    Command{cmd::kShiftBytes, {"ずれバイト数(&B)", "Shift &Bytes..."}, R::Always},
    Command{cmd::kDisplayAddress, {"表示アドレス指定(&A)", "Go to &Address..."}, R::DumpAndUsable},
    Command{cmd::kDumpRefresh,
            {"ダンプ更新(&R)", "&Refresh Dump"},
            R::DumpAndUsable,
            CheckRule::None,
            true,
            {"ダンプ更新", "Refresh Dump"}},
    Command{cmd::kSearch, {"検索(&S)", "&Search..."}, R::DumpAndUsable},
    Command{cmd::kSearchUp,
            {"検索　上方(&U)", "Search &Up"},
            R::DumpAndUsable,
            CheckRule::None,
            true,
            {"検索　上方", "Search Up"}},
    Command{cmd::kSearchDown,
            {"検索　下方(&D)", "Search &Down"},
            R::DumpAndUsable,
            CheckRule::None,
            true,
            {"検索　下方", "Search Down"}},
    Command{cmd::kProcessRefresh, {"プロセス更新(&O)", "Refresh Pr&ocess"}, R::MapAndUsable},
    Command{cmd::kColumns, {"表示列選択(&R)", "Column Selecto&r..."}, R::Always},
    Command{cmd::kProperties, "", R::Always, CheckRule::None, true, {"プロパティ", "Properties"}},
    Command{cmd::kSaveFile, {"ファイル保存(&F)", "Save to &File..."}, R::DumpHeld},
    Command{cmd::kConnect, {"接続開始(&C)", "&Connect..."}, R::LocalSource},
    Command{cmd::kDisconnect, {"接続停止(&D)", "&Disconnect"}, R::RemoteSource},
    Command{cmd::kRewrite, "", R::Always, CheckRule::None, true, {"メモリ書換", "Rewrite Memory..."}},
    Command{cmd::kInspector, {"データインスペクタ(&I)", "Data &Inspector"}, R::Always, CheckRule::InspectorShown},
    Command{cmd::kLiveUpdate, {"自動更新(&U)", "Live &Update"}, R::Always, CheckRule::LiveUpdateOn},
    Command{cmd::kLiveInterval, {"更新間隔(&N)", "Update I&nterval..."}, R::Always},
    Command{cmd::kProcessSearch, {"プロセス内検索(&F)", "&Find in Process..."}, R::MapAndUsable},
    Command{cmd::kSnapshotSave, {"スナップショット保存(&N)", "Save S&napshot..."}, R::MapAndUsable},
    Command{cmd::kSnapshotCompare, {"スナップショットと比較(&C)", "&Compare with Snapshot..."}, R::SourceUsable},
    Command{cmd::kSnapshotCompareEnd, {"比較終了(&E)", "&End Comparison"}, R::Comparing},
    Command{cmd::kValueScan, {"値の絞り込み(&V)", "&Value Scan..."}, R::MapAndUsable},
    Command{cmd::kCharEncoding, {"文字コード選択(&E)", "Character &Encoding..."}, R::Always},
    Command{cmd::kFileNew, "", R::Always, CheckRule::None, false},
    Command{cmd::kFileOpen, "", R::Always, CheckRule::None, false},
    Command{cmd::kFileSave, "", R::Always, CheckRule::None, false},
    Command{cmd::kFilePrint, "", R::Always, CheckRule::None, false},
    Command{cmd::kEditCopy, "", R::Always, CheckRule::None, false},
    Command{cmd::kEditCut, "", R::Always, CheckRule::None, false},
    Command{cmd::kEditPaste, "", R::Always, CheckRule::None, false},
    Command{cmd::kEditUndo, "", R::Always, CheckRule::None, false},
    Command{cmd::kAppAbout, {"ﾊﾞｰｼﾞｮﾝ情報(&A)", "&About Kestrelux"}, R::Always},
    Command{cmd::kAppExit, {"終了(&X)", "E&xit"}, R::Always},
    Command{cmd::kHelpIndex, {"ﾍﾙﾌﾟ目次(&H)", "&Help Contents"}, R::Always},
    Command{cmd::kNextPane, "", R::Always},
    Command{cmd::kPrevPane, "", R::Always},
    Command{cmd::kViewToolBar, {"ﾂｰﾙ ﾊﾞｰ(&T)", "&Toolbar"}, R::Always, CheckRule::ToolBarShown},
    Command{cmd::kViewStatusBar, {"ｽﾃｰﾀｽ ﾊﾞｰ(&S)", "&Status Bar"}, R::Always, CheckRule::StatusBarShown},
};

// FindCommand uses std::lower_bound, so an unsorted table would make lookups miss; this turns that
// mistake into a compile error instead.
static_assert(std::is_sorted(kCommands.begin(), kCommands.end(),
                             [](const Command& a, const Command& b) { return a.id < b.id; }),
              "commands are looked up by binary search");

// Table order matters: MenuKeyOf returns the first chord found for a command. Some commands have
// two chords, such as undo with Ctrl+Z and Alt+Backspace, and only the earlier one appears in the
// menu label.
constexpr std::array kAccelerators{
    Accelerator{{KeyCode::F3, key_mod::kShift}, cmd::kSearchUp},
    Accelerator{{KeyCode::F3, key_mod::kNone}, cmd::kSearchDown},
    Accelerator{{KeyCode::F4, key_mod::kShift}, cmd::kChangeUp},
    Accelerator{{KeyCode::F4, key_mod::kNone}, cmd::kChangeDown},
    Accelerator{{KeyCode::F6, key_mod::kNone}, cmd::kNextPane},
    Accelerator{{KeyCode::F6, key_mod::kShift}, cmd::kPrevPane},
    Accelerator{{KeyCode::N, key_mod::kCtrl}, cmd::kFileNew},
    Accelerator{{KeyCode::O, key_mod::kCtrl}, cmd::kFileOpen},
    Accelerator{{KeyCode::S, key_mod::kCtrl}, cmd::kFileSave},
    Accelerator{{KeyCode::P, key_mod::kCtrl}, cmd::kFilePrint},
    Accelerator{{KeyCode::Z, key_mod::kCtrl}, cmd::kEditUndo},
    Accelerator{{KeyCode::Backspace, key_mod::kAlt}, cmd::kEditUndo},
    Accelerator{{KeyCode::X, key_mod::kCtrl}, cmd::kEditCut},
    Accelerator{{KeyCode::Delete, key_mod::kShift}, cmd::kEditCut},
    Accelerator{{KeyCode::C, key_mod::kCtrl}, cmd::kEditCopy},
    Accelerator{{KeyCode::Insert, key_mod::kCtrl}, cmd::kEditCopy},
    Accelerator{{KeyCode::V, key_mod::kCtrl}, cmd::kEditPaste},
    Accelerator{{KeyCode::Insert, key_mod::kShift}, cmd::kEditPaste},
    Accelerator{{KeyCode::F5, key_mod::kNone}, cmd::kDumpRefresh},
    Accelerator{{KeyCode::F5, key_mod::kShift}, cmd::kLiveUpdate},
    Accelerator{{KeyCode::F, key_mod::kCtrl | key_mod::kShift}, cmd::kProcessSearch},
};

// A menu lists command ids only: each item's text is its command's row above, so a command is
// described once and placed by its id.
constexpr const Command& CommandRow(int id)
{
    // A linear search, because it runs only while the menu arrays below are being built as
    // constants, where cost does not matter and sorting is not needed.
    for (const Command& command : kCommands) {
        if (command.id == id) return command;
    }
    // Reaching a throw during constant evaluation makes the enclosing constexpr initializer
    // ill-formed, so a mistyped id in a menu stops the build rather than leaving an empty item.
    throw "a menu names a command that is not in the table";  // a compile error in a constant
}
constexpr MenuItem MenuEntry(int id)
{
    return {id, CommandRow(id).menuText};
}
constexpr MenuItem PopupEntry(int id)
{
    return {id, CommandRow(id).popupText};
}
// A default MenuItem has commandId cmd::kSeparator and empty text, which is how every layout below
// marks a separator.
constexpr MenuItem kSeparatorItem{};

// Menu arrays hold MenuItem values copied from the command rows at compile time. Reordering the
// entries here moves items without touching any command's text.
constexpr std::array kSystemMenu{
    MenuEntry(cmd::kProcessSelect),   MenuEntry(cmd::kProcessRefresh),  MenuEntry(cmd::kDumpRefresh),
    MenuEntry(cmd::kSaveFile),        kSeparatorItem,                   MenuEntry(cmd::kSnapshotSave),
    MenuEntry(cmd::kSnapshotCompare), MenuEntry(cmd::kSnapshotCompareEnd), kSeparatorItem,
    MenuEntry(cmd::kAppExit),
};
constexpr std::array kViewMenu{
    MenuEntry(cmd::kViewToolBar),  MenuEntry(cmd::kViewStatusBar), kSeparatorItem,
    MenuEntry(cmd::kBytesPerLine), MenuEntry(cmd::kShiftBytes),    MenuEntry(cmd::kColumns),
    MenuEntry(cmd::kCharEncoding),
    kSeparatorItem,                MenuEntry(cmd::kInspector),     kSeparatorItem,
    MenuEntry(cmd::kLiveUpdate),   MenuEntry(cmd::kLiveInterval),
};
constexpr std::array kSearchMenu{
    MenuEntry(cmd::kSearch),   MenuEntry(cmd::kSearchUp),   MenuEntry(cmd::kSearchDown),
    MenuEntry(cmd::kProcessSearch),
    kSeparatorItem,            MenuEntry(cmd::kChangeUp),   MenuEntry(cmd::kChangeDown),
    kSeparatorItem,            MenuEntry(cmd::kDisplayAddress),
    kSeparatorItem,            MenuEntry(cmd::kValueScan),
};
constexpr std::array kNetworkMenu{MenuEntry(cmd::kConnect), MenuEntry(cmd::kDisconnect)};
constexpr std::array kHelpMenu{MenuEntry(cmd::kHelpIndex), MenuEntry(cmd::kAppAbout)};

// Each MenuPopup keeps a span over one of the static arrays above, so those arrays must outlive
// every use of the spans; as namespace-scope constants they do.
constexpr std::array kMainMenu{
    MenuPopup{{"システム(&F)", "&File"}, kSystemMenu}, MenuPopup{{"表示(&V)", "&View"}, kViewMenu},
    MenuPopup{{"検索(&S)", "&Search"}, kSearchMenu},   MenuPopup{{"ネットワーク(&N)", "&Network"}, kNetworkMenu},
    MenuPopup{{"ﾍﾙﾌﾟ(&H)", "&Help"}, kHelpMenu},
};

constexpr std::array kTreePopupItems{
    PopupEntry(cmd::kDumpRefresh), kSeparatorItem, PopupEntry(cmd::kSearchUp),   PopupEntry(cmd::kSearchDown),
    kSeparatorItem,                PopupEntry(cmd::kChangeUp),                    PopupEntry(cmd::kChangeDown),
    kSeparatorItem,                PopupEntry(cmd::kProperties),
};
constexpr std::array kDumpPopupItems{PopupEntry(cmd::kRewrite)};

// The order here must match kTreePopup (0) and kDumpPopup (1) in the header, because callers index
// this span with those constants.
constexpr std::array kContextMenus{
    MenuPopup{{"RightClick", "RightClick"}, kTreePopupItems},
    MenuPopup{{"RightClick3", "RightClick3"}, kDumpPopupItems},
};

// Plain ids rather than MenuItems: the toolbar takes its tooltip and enabling from the command row
// at run time, and 0 marks a gap.
constexpr std::array kToolBar{
    cmd::kProcessSelect, cmd::kProcessRefresh, cmd::kDumpRefresh, cmd::kSeparator,
    cmd::kSaveFile,      cmd::kSeparator,      cmd::kAppAbout,
};

// Every KeyCode has a case here. The trailing return covers a value outside the enum, which yields
// empty text, so such a chord would print only its modifier prefix.
std::string_view KeyName(KeyCode code)
{
    switch (code) {
        case KeyCode::F3:
            return "F3";
        case KeyCode::F4:
            return "F4";
        case KeyCode::F5:
            return "F5";
        case KeyCode::F6:
            return "F6";
        case KeyCode::N:
            return "N";
        case KeyCode::O:
            return "O";
        case KeyCode::S:
            return "S";
        case KeyCode::P:
            return "P";
        case KeyCode::Z:
            return "Z";
        case KeyCode::X:
            return "X";
        case KeyCode::C:
            return "C";
        case KeyCode::V:
            return "V";
        case KeyCode::Backspace:
            return "Backspace";
        case KeyCode::Delete:
            return "Del";
        case KeyCode::Insert:
            return "Ins";
        case KeyCode::F:
            return "F";
    }
    return {};
}

}  // namespace

std::string_view Command::Prompt() const
{
    // The prompt and tooltip strings are looked up by id in the string table, so a row carries no
    // prompt or tooltip of its own.
    return CommandPrompt(id);
}

std::string_view Command::Tooltip() const
{
    return CommandTooltip(id);
}

std::span<const Command> Commands()
{
    return kCommands;
}

const Command* FindCommand(int id)
{
    // The comparator takes the element first and the searched value second, as std::lower_bound
    // requires. For example, id 32790 is not in the table: the search lands on kColumns (32791),
    // the id check below fails, and the function returns nullptr.
    const auto it = std::lower_bound(kCommands.begin(), kCommands.end(), id,
                                     [](const Command& c, int value) { return c.id < value; });
    return it != kCommands.end() && it->id == id ? &*it : nullptr;
}

std::string KeyChordText(KeyChord key)
{
    // Qt's portable order: Ctrl, Alt, Shift.
    std::string text;
    // Modifiers are tested as independent bits, so a combined value like kCtrl | kShift with F
    // yields "Ctrl+Shift+F", always in Ctrl, Alt, Shift order whatever order the bits were set in.
    if ((key.modifiers & key_mod::kCtrl) != 0) text += "Ctrl+";
    if ((key.modifiers & key_mod::kAlt) != 0) text += "Alt+";
    if ((key.modifiers & key_mod::kShift) != 0) text += "Shift+";
    text += KeyName(key.code);
    return text;
}

std::span<const Accelerator> Accelerators()
{
    return kAccelerators;
}

std::optional<KeyChord> MenuKeyOf(int commandId)
{
    // A linear scan in table order; the accelerator table is short and unsorted, so a binary
    // search would not work here.
    for (const Accelerator& accelerator : kAccelerators) {
        if (accelerator.commandId == commandId) return accelerator.key;
    }
    return std::nullopt;
}

std::string MenuItemLabel(const MenuItem& item)
{
    std::string label(item.text.Get());
    // The tab separates the item text from the key text, which menus show right-aligned. For the
    // search-down item in English this gives "Search &Down", a tab, then "F3". Separators and
    // items with no accelerator keep their text unchanged.
    if (const std::optional<KeyChord> key = MenuKeyOf(item.commandId)) label += "\t" + KeyChordText(*key);
    return label;
}

std::span<const MenuPopup> MainMenu()
{
    return kMainMenu;
}

std::span<const MenuPopup> ContextMenus()
{
    return kContextMenus;
}

std::span<const int> ToolBarButtons()
{
    return kToolBar;
}

CommandState ReadCommandState(CKestreluxDoc* doc, bool toolBarShown, bool statusBarShown)
{
    CommandState state;
    state.toolBarShown = toolBarShown;
    state.statusBarShown = statusBarShown;
    // Without a document only the two bar flags are set, so every rule except Always reads false.
    // The comparing, inspector and live-update fields are never filled in here; they keep their
    // defaults unless the caller sets them.
    if (doc == nullptr) return state;
    MemorySource& source = doc->CurrentSource();
    state.hasDocument = true;
    state.sourceUsable = doc->IsSourceUsable();
    state.localSource = doc->IsLocalSource();
    state.regionCount = source.regionCount();
    state.selectedProcess = source.GetSelectedProcess();
    Address low = 0;
    Address high = 0;
    // Only whether GetDumpRange returns non-zero is used; the low and high bounds it writes are
    // thrown away.
    state.dumpHeld = doc->GetDumpRange(low, high) != 0;
    state.previousOwned = source.dump.previous.Owns();
    return state;
}

bool IsCommandEnabled(int id, const CommandState& s)
{
    const Command* command = FindCommand(id);
    if (command == nullptr) return false;
    // Every rule other than Always requires hasDocument first, so an empty CommandState disables
    // those commands. MapAndUsable and DumpAndUsable add a region count or a held dump on top of a
    // usable source. DumpHeld leaves out sourceUsable, so saving stays possible while the link is
    // unusable.
    switch (command->enable) {
        case EnableRule::Always:
            return true;
        case EnableRule::SourceUsable:
            return s.hasDocument && s.sourceUsable;
        case EnableRule::MapAndUsable:
            return s.hasDocument && s.regionCount != 0 && s.sourceUsable;
        case EnableRule::DumpAndUsable:
            return s.hasDocument && s.dumpHeld && s.sourceUsable;
        case EnableRule::DumpHeld:
            return s.hasDocument && s.dumpHeld;
        case EnableRule::LocalSource:
            return s.hasDocument && s.localSource;
        case EnableRule::RemoteSource:
            return s.hasDocument && !s.localSource;
        case EnableRule::Comparing:
            return s.hasDocument && s.comparing;
    }
    // Reached only for a rule value outside the enum; such a command is treated as disabled.
    return false;
}

bool IsCommandCheckable(int id)
{
    const Command* command = FindCommand(id);
    // Checkability depends only on the table row, not on state; an unknown id counts as not
    // checkable.
    return command != nullptr && command->check != CheckRule::None;
}

bool IsCommandChecked(int id, const CommandState& state)
{
    const Command* command = FindCommand(id);
    if (command == nullptr) return false;
    // CheckRule::None returns false, so a command that cannot be checked never shows a check mark,
    // whatever the state holds.
    switch (command->check) {
        case CheckRule::ToolBarShown:
            return state.toolBarShown;
        case CheckRule::StatusBarShown:
            return state.statusBarShown;
        case CheckRule::InspectorShown:
            return state.inspectorShown;
        case CheckRule::LiveUpdateOn:
            return state.liveUpdateOn;
        case CheckRule::None:
            return false;
    }
    return false;
}

}  // namespace kx
