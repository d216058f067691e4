#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/StringTable.h"
#include "memory/Records.h"

namespace kx {

class CKestreluxDoc;

inline constexpr int kTimerId = 1;
inline constexpr int kTimerPeriodMs = 500;
inline constexpr int kTreePaneHeight = 100;
inline constexpr int kStatusFontPoints = 9;

struct StatusPane {
    int id = 0;
    std::string_view name;
    int width = 0;  // the classic width in pixels
    bool stretch = false;
    // The widest text the pane shows of itself (a time stamp of two-digit fields, the longest
    // link marker): a fixed pane is at least wide enough for it in the status font, so its own
    // text is never cut.
    std::string_view widest;
};
// Left to right: InformationText, NetworkStatus, ModuleDate, MemoryDate.
[[nodiscard]] std::span<const StatusPane> StatusPanes();
inline constexpr std::size_t kPaneInformation = 0;
inline constexpr std::size_t kPaneNetwork = 1;
inline constexpr std::size_t kPaneModuleDate = 2;
inline constexpr std::size_t kPaneMemoryDate = 3;

// The pane texts one SetStatusInfo writes; an absent text leaves its pane alone.
struct StatusUpdate {
    std::optional<std::string> information;
    std::optional<std::string> moduleDate;
    std::optional<std::string> memoryDate;
    [[nodiscard]] bool Empty() const { return !information && !moduleDate && !memoryDate; }
};

// SetStatusInfo: text when present; each time when not 0, as a time stamp.
[[nodiscard]] StatusUpdate MakeStatusInfo(std::optional<std::string_view> text, std::time_t moduleTime,
                                          std::time_t memoryTime);

enum class ViewReset : std::uint8_t { None, KeepPosition, ToTop };  // UpdateLayout(0) / UpdateLayout(1)

struct DumpOutcome {
    bool readDone = false;  // ReadDumpWindow was called
    bool readOk = false;
    StatusUpdate status;
    ViewReset view = ViewReset::None;
    // The read failed because the process has ended: say so and mark the tree.
    bool processEnded = false;
    std::optional<MessageBoxText> message;
};

// True when the source's selected process can no longer be opened while the source answers
// (a dropped link is no ended process).
[[nodiscard]] bool SelectedProcessEnded(CKestreluxDoc* doc);

// A single click on a leaf: read a new window unless it is already the dump address.
[[nodiscard]] DumpOutcome ShowDumpAt(CKestreluxDoc* doc, Address address, std::time_t now);
// A double click or the dump refresh: read again, keeping the scroll position. When the process
// has ended, the bytes last read stay on screen (they are what the user was looking at) and the
// time panes keep their times.
[[nodiscard]] DumpOutcome ReloadDumpAt(CKestreluxDoc* doc, Address address, std::time_t now);
// Command 32777: ReloadDumpAt at the dump address unless it is 0.
[[nodiscard]] DumpOutcome DumpRefresh(CKestreluxDoc* doc, std::time_t now);

struct ProcessRefreshOutcome {
    bool refreshed = false;  // then rebuild the tree
    StatusUpdate status;
    std::optional<MessageBoxText> message;
    bool processEnded = false;  // then mark the tree, which stays as it was
};
// Command 32781. A process that has ended is no empty process: the source keeps the map of the
// last walk (the tree is not rebuilt), the ModuleDate pane keeps its time, and the message says
// "プロセスが存在しません。".
[[nodiscard]] ProcessRefreshOutcome ProcessRefresh(CKestreluxDoc* doc, std::time_t now);

// The NetworkStatus pane's moving ">>" while a remote request waits.
class LinkProgress {
public:
    [[nodiscard]] std::string Step(bool done);
    [[nodiscard]] std::uint32_t Counter() const { return counter_; }

private:
    std::uint32_t counter_ = 0;
};

// The timer tick's NetworkStatus text; nullopt without a document.
[[nodiscard]] std::optional<std::string> TimerTickText(const CKestreluxDoc* doc);

}  // namespace kx
