#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui/Language.h"

namespace kx {

// Ids of the string resources that are not command strings. Our own features keep their texts in
// ranges of their own: 40000 inspector and live view, 41000 process search, 42000 snapshots and
// value scans, 43000 Linux detail, 44000 the link, 45000 the desktop's own messages.
namespace sid {
inline constexpr int kPaneInformationText = 10000;
inline constexpr int kPaneModuleDate = 10001;
inline constexpr int kPaneMemoryDate = 10002;
inline constexpr int kPaneNetworkStatus = 10003;
inline constexpr int kDisconnected = 20000;      // caption 20001
inline constexpr int kNotEntered = 20002;        // caption 20003
inline constexpr int kNoProcess = 20004;         // caption 20005
inline constexpr int kAskRefreshMemory = 20006;  // caption 20007
inline constexpr int kWriteFailed = 20008;       // caption 20009
inline constexpr int kBadLinkTarget = 26010;     // caption 26011
inline constexpr int kSaveFailed = 21000;        // caption 21001
inline constexpr int kHelpMissing = 21002;       // caption 21003
// Snapshots and value scans. A text with %1, %2 takes numbers or names in their places.
inline constexpr int kSnapshotComparedWith = 42000;  // the status bar, before the file's name
inline constexpr int kSnapshotShowing = 42001;       // the status bar, before the shown file's name
inline constexpr int kSnapshotPickOneOrTwo = 42002;
inline constexpr int kSnapshotFilter = 42003;        // the file dialogs' filter
inline constexpr int kSnapshotSaving = 42004;        // the progress window's text
inline constexpr int kSnapshotSaved = 42005;         // %1 regions, %2 bytes, %3 unreadable regions
inline constexpr int kSnapshotSaveFailed = 42010;    // caption 42011
inline constexpr int kSnapshotOpenFailed = 42012;    // caption 42013
inline constexpr int kSnapshotCompareFailed = 42014; // caption 42015
inline constexpr int kSnapshotAskNode = 42016;       // caption 42017; the node's line as detail
inline constexpr int kScanTitle = 42100;
inline constexpr int kScanType = 42101;
inline constexpr int kScanWritableOnly = 42102;
inline constexpr int kScanAligned = 42103;
inline constexpr int kScanTolerance = 42104;
inline constexpr int kScanFirst = 42105;
inline constexpr int kScanNext = 42106;
inline constexpr int kScanCancel = 42107;
inline constexpr int kScanEnd = 42108;
inline constexpr int kScanWrite = 42109;
inline constexpr int kScanValue = 42110;
inline constexpr int kScanTo = 42111;
inline constexpr int kScanWriteValue = 42112;
inline constexpr int kScanFirstKinds = 42120;  // value, range, unknown: 42120..42122
inline constexpr int kScanNextKinds = 42130;   // =, !=, <, >, increased ... decreased by: 42130..42139
inline constexpr int kScanColumns = 42150;     // address, module+offset, current, previous: 42150..42153
inline constexpr int kScanCandidates = 42160;  // %1 candidates
inline constexpr int kScanCandidatesShown = 42161;  // %1 candidates, the first %2 shown
inline constexpr int kScanUnreadable = 42162;  // %1 ranges could not be read
inline constexpr int kScanLost = 42163;        // %1 candidates lost
inline constexpr int kScanCancelled = 42164;
inline constexpr int kScanRunning = 42165;
inline constexpr int kScanOnPeer = 42166;      // the scan runs on the other instance
inline constexpr int kScanBadValue = 42170;    // caption 42171
inline constexpr int kScanFailed = 42172;      // caption 42173
// The desktop's own texts.
inline constexpr int kInvalidInput = 45000;      // caption 45001
inline constexpr int kRegionGoneText = 45010;    // InformationText pane after a click on a gone region
inline constexpr int kProcessEndedMark = 45011;  // after the tree's caption once the process has ended
inline constexpr int kCopyText = 45012;          // the copy item of the properties list
// The save error's second line: the step that failed (the system's reason follows).
inline constexpr int kSaveNoName = 45020;
inline constexpr int kSaveIsFolder = 45021;
inline constexpr int kSaveNotWritable = 45022;
inline constexpr int kSaveCannotCreate = 45023;
inline constexpr int kSaveCannotSetMode = 45024;
inline constexpr int kSaveWriteFailed = 45025;
inline constexpr int kSaveCannotFlush = 45026;
inline constexpr int kSaveCannotClose = 45027;
inline constexpr int kSaveCannotReplace = 45028;
inline constexpr int kSaveLinkLoop = 45029;
inline constexpr int kHelpSearched = 45030;   // the help error's second line, before the paths
inline constexpr int kSearchHexHelp = 45031;  // the search dialog's help on its HEX choice
inline constexpr int kLinkDownText = 25001;
inline constexpr int kLinkConnectingText = 25002;
inline constexpr int kLinkHostNotFoundText = 26000;
}  // namespace sid

// One string resource in both languages.
struct StringRow {
    int id;
    std::string_view ja;
    std::string_view en;
};
// Every string resource, ascending by id.
[[nodiscard]] std::span<const StringRow> AllStrings();

// The resource string with this id (UTF-8) in the current language; nullopt when there is none.
// A command string holds its prompt and its tooltip separated by a line break.
[[nodiscard]] std::optional<std::string_view> LoadString(int id);
[[nodiscard]] std::optional<std::string_view> LoadString(int id, Language language);
// The text or an empty view.
[[nodiscard]] std::string_view StringOrEmpty(int id);

// The parts of a command string: before and after the line break.
[[nodiscard]] std::string_view CommandPrompt(int id);
[[nodiscard]] std::string_view CommandTooltip(int id);

enum class MessageIcon : std::uint8_t { None, Stop, Exclamation };
enum class MessageButtons : std::uint8_t { Ok, YesNo };

// A message box: text id N, caption id N + 1; or, for the few boxes whose texts are no string
// resources, the two texts themselves.
struct MessageBoxText {
    int textId = 0;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    std::string_view text{};
    std::string_view caption{};

    [[nodiscard]] std::string_view Text() const { return text.empty() ? StringOrEmpty(textId) : text; }
    [[nodiscard]] std::string_view Caption() const { return caption.empty() ? StringOrEmpty(textId + 1) : caption; }
    friend bool operator==(const MessageBoxText&, const MessageBoxText&) = default;
};

inline constexpr MessageBoxText kMsgDisconnected{sid::kDisconnected, MessageIcon::Stop, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgNotEntered{sid::kNotEntered, MessageIcon::Exclamation, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgNoProcess{sid::kNoProcess, MessageIcon::Stop, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgAskRefreshMemory{sid::kAskRefreshMemory, MessageIcon::None, MessageButtons::YesNo};
inline constexpr MessageBoxText kMsgWriteFailed{sid::kWriteFailed, MessageIcon::Stop, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgBadLinkTarget{sid::kBadLinkTarget, MessageIcon::Exclamation, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgSaveFailed{sid::kSaveFailed, MessageIcon::Stop, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgHelpMissing{sid::kHelpMissing, MessageIcon::Stop, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgSnapshotSaveFailed{sid::kSnapshotSaveFailed, MessageIcon::Stop, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgSnapshotOpenFailed{sid::kSnapshotOpenFailed, MessageIcon::Stop, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgSnapshotCompareFailed{sid::kSnapshotCompareFailed, MessageIcon::Stop,
                                                          MessageButtons::Ok};
inline constexpr MessageBoxText kMsgSnapshotAskNode{sid::kSnapshotAskNode, MessageIcon::None, MessageButtons::YesNo};
inline constexpr MessageBoxText kMsgScanBadValue{sid::kScanBadValue, MessageIcon::Exclamation, MessageButtons::Ok};
inline constexpr MessageBoxText kMsgScanFailed{sid::kScanFailed, MessageIcon::Stop, MessageButtons::Ok};
// The refusal of an input a dialog cannot take; the dialog stays open.
inline constexpr MessageBoxText kMsgInvalidInput{sid::kInvalidInput, MessageIcon::Exclamation, MessageButtons::Ok};

}  // namespace kx
