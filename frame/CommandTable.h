#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "memory/Records.h"
#include "ui/Language.h"

namespace kx {

class CKestreluxDoc;

// Our own features' commands take ids from ranges of their own: 32800 inspector and live view,
// 32820 process search, 32840 snapshots and value scans, 32860 Linux detail, 32880 the desktop's own.
namespace cmd {
inline constexpr int kSeparator = 0;  // in menu and toolbar layouts
inline constexpr int kProcessSelect = 32771;
inline constexpr int kChangeDown = 32772;
inline constexpr int kChangeUp = 32773;
inline constexpr int kBytesPerLine = 32774;
inline constexpr int kShiftBytes = 32775;
inline constexpr int kDisplayAddress = 32776;
inline constexpr int kDumpRefresh = 32777;
inline constexpr int kSearch = 32778;
inline constexpr int kSearchUp = 32779;
inline constexpr int kSearchDown = 32780;
inline constexpr int kProcessRefresh = 32781;
inline constexpr int kColumns = 32791;
inline constexpr int kProperties = 32792;
inline constexpr int kSaveFile = 32793;
inline constexpr int kConnect = 32794;
inline constexpr int kDisconnect = 32795;
inline constexpr int kRewrite = 32796;
inline constexpr int kInspector = 32800;     // the data inspector pane, shown or hidden
inline constexpr int kLiveUpdate = 32801;    // the live view, on or off
inline constexpr int kLiveInterval = 32802;  // its interval
inline constexpr int kProcessSearch = 32820;
inline constexpr int kSnapshotSave = 32840;
inline constexpr int kSnapshotCompare = 32841;
inline constexpr int kSnapshotCompareEnd = 32842;
inline constexpr int kValueScan = 32843;
inline constexpr int kCharEncoding = 32860;  // 文字コード選択: how the Character column reads the bytes
inline constexpr int kFileNew = 57600;
inline constexpr int kFileOpen = 57601;
inline constexpr int kFileSave = 57603;
inline constexpr int kFilePrint = 57607;
inline constexpr int kEditCopy = 57634;
inline constexpr int kEditCut = 57635;
inline constexpr int kEditPaste = 57637;
inline constexpr int kEditUndo = 57643;
inline constexpr int kAppAbout = 57664;
inline constexpr int kAppExit = 57665;
inline constexpr int kHelpIndex = 57670;
inline constexpr int kNextPane = 57680;
inline constexpr int kPrevPane = 57681;
inline constexpr int kViewToolBar = 59392;
inline constexpr int kViewStatusBar = 59393;
}  // namespace cmd

inline constexpr std::string_view kHelpFileName = "Kestrelux.hlp";

enum class EnableRule : std::uint8_t {
    Always,
    SourceUsable,   // document and IsSourceUsable
    MapAndUsable,   // document, regions listed, IsSourceUsable
    DumpAndUsable,  // document, a current dump image, IsSourceUsable
    DumpHeld,       // document and a current dump image, whatever the link does
    LocalSource,    // document and IsLocalSource
    RemoteSource,   // document and not IsLocalSource
    Comparing,      // a snapshot is compared or shown
};

enum class CheckRule : std::uint8_t { None, ToolBarShown, StatusBarShown, InspectorShown, LiveUpdateOn };

struct Command {
    int id = 0;
    Text menuText;  // main menu text with its mnemonic (the same letter in both); empty without a menu item
    EnableRule enable = EnableRule::Always;
    CheckRule check = CheckRule::None;
    bool hasHandler = true;  // false for the standard keys bound to nothing
    Text popupText{};        // the text in a popup menu (without the mnemonic); empty in none

    [[nodiscard]] std::string_view Prompt() const;   // displayed nowhere; empty without a string
    [[nodiscard]] std::string_view Tooltip() const;  // empty without a string
};

// Every command, in id order.
[[nodiscard]] std::span<const Command> Commands();
// nullptr for an id that is not in the table.
[[nodiscard]] const Command* FindCommand(int id);

enum class KeyCode : std::uint8_t { F3, F4, F5, F6, N, O, S, P, Z, X, C, V, Backspace, Delete, Insert, F };
namespace key_mod {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kCtrl = 2;
inline constexpr std::uint8_t kAlt = 4;
}  // namespace key_mod

struct KeyChord {
    KeyCode code = KeyCode::F3;
    std::uint8_t modifiers = key_mod::kNone;
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Portable key text such as "Shift+F3" or "Ctrl+Insert" (the form QKeySequence::PortableText reads).
[[nodiscard]] std::string KeyChordText(KeyChord key);

struct Accelerator {
    KeyChord key;
    int commandId = 0;
};

// Accelerator table 128 in resource order, then the keys added since (F5: dump refresh, as a
// refresh is bound in every viewer; Ctrl+Shift+F: the process search).
[[nodiscard]] std::span<const Accelerator> Accelerators();
// The first key of a command, as a menu shows it after the item's text; nullopt without one.
[[nodiscard]] std::optional<KeyChord> MenuKeyOf(int commandId);

struct MenuItem {
    int commandId = cmd::kSeparator;
    Text text;  // empty for a separator
};

struct MenuPopup {
    Text title;
    std::span<const MenuItem> items;
};

// What a menu item shows: its text in the current language and, after a tab, the key that issues
// the command.
[[nodiscard]] std::string MenuItemLabel(const MenuItem& item);

// Menu 128, the main menu, popup by popup. The search popup has the Alt letter S as the others
// have theirs.
[[nodiscard]] std::span<const MenuPopup> MainMenu();
// Menu 134: [0] "RightClick" (tree leaves), [1] "RightClick3" (dump bytes).
[[nodiscard]] std::span<const MenuPopup> ContextMenus();
inline constexpr std::size_t kTreePopup = 0;
inline constexpr std::size_t kDumpPopup = 1;
// Toolbar 128's buttons in order; cmd::kSeparator marks a separator.
[[nodiscard]] std::span<const int> ToolBarButtons();

// What the enabling rules read.
struct CommandState {
    bool hasDocument = false;
    bool sourceUsable = false;
    bool localSource = false;
    std::uint32_t regionCount = 0;
    ProcessId selectedProcess = 0;
    bool dumpHeld = false;       // GetDumpRange's result: the current image owns a buffer
    bool previousOwned = false;  // changed bytes can be shown
    bool comparing = false;      // a snapshot is compared or shown (the frame tells)
    bool toolBarShown = true;
    bool statusBarShown = true;
    bool inspectorShown = false;
    bool liveUpdateOn = false;
};

// The state of doc (nullptr: no document) and the bars.
[[nodiscard]] CommandState ReadCommandState(CKestreluxDoc* doc, bool toolBarShown, bool statusBarShown);

// False for ids not in the table.
[[nodiscard]] bool IsCommandEnabled(int id, const CommandState& state);
[[nodiscard]] bool IsCommandCheckable(int id);
[[nodiscard]] bool IsCommandChecked(int id, const CommandState& state);

}  // namespace kx
