/*
 * Turns main-frame events into outcome records that the frame applies: status pane texts, a view
 * reset mode, an optional message and whether the selected process has ended. ShowDumpAt,
 * ReloadDumpAt and DumpRefresh read a dump window through the document. After a failed read they
 * ask SelectedProcessEnded whether the process is gone, and ProcessRefresh does the same for the
 * process walk. When the process is gone, the previous bytes or the previous module and region
 * maps are swapped back so the screen keeps what it showed. LinkProgress keeps a counter between
 * calls to animate the network pane.
 */
#include "frame/MainFrameLogic.h"

#include <array>
#include <utility>

#include "document/KestreluxDoc.h"
#include "frame/TimeStamp.h"

namespace kx {

namespace {

// 21 blanks and ">>": the marker is the last (step + 2) characters.
constexpr std::string_view kProgressText = "                     >>";
// The longest marker: 15 blanks and ">>".
constexpr std::string_view kWidestProgress = kProgressText.substr(kProgressText.size() - 17);
constexpr std::string_view kWidestTimeStamp = "0000/00/00 00:00:00";

// Only the information pane stretches. Each fixed pane carries the widest text it shows, so the
// frame can size it.
constexpr std::array kPanes{
    StatusPane{sid::kPaneInformationText, "InformationText", 40, true, {}},
    StatusPane{sid::kPaneNetworkStatus, "NetworkStatus", 100, false, kWidestProgress},
    StatusPane{sid::kPaneModuleDate, "ModuleDate", 120, false, kWidestTimeStamp},
    StatusPane{sid::kPaneMemoryDate, "MemoryDate", 120, false, kWidestTimeStamp},
};

}  // namespace

std::span<const StatusPane> StatusPanes()
{
    return kPanes;
}

StatusUpdate MakeStatusInfo(std::optional<std::string_view> text, std::time_t moduleTime, std::time_t memoryTime)
{
    StatusUpdate update;
    // nullopt leaves the information pane alone, while an empty string_view clears it.
    if (text) update.information = std::string(*text);
    // A time of 0 means no time. For example, MakeStatusInfo(nullopt, 0, now) updates only
    // MemoryDate.
    if (moduleTime != 0) update.moduleDate = FormatTimeStamp(moduleTime);
    if (memoryTime != 0) update.memoryDate = FormatTimeStamp(memoryTime);
    return update;
}

bool SelectedProcessEnded(CKestreluxDoc* doc)
{
    // No document, an unusable source or no selection (id 0) all count as not ended.
    if (doc == nullptr || !doc->IsSourceUsable()) return false;
    MemorySource& source = doc->CurrentSource();
    const ProcessId selected = source.GetSelectedProcess();
    if (selected == 0) return false;
    std::string name;
    // The process counts as ended when the name lookup for the selected id returns 0.
    return source.GetProcessName(selected, name) == 0;
}

namespace {

void NoteEnded(CKestreluxDoc* doc, DumpOutcome& outcome)
{
    // Only a failed read is checked, so a successful read never marks the process ended.
    if (outcome.readOk || !SelectedProcessEnded(doc)) return;
    outcome.processEnded = true;
    outcome.message = kMsgNoProcess;
}

}  // namespace

DumpOutcome ShowDumpAt(CKestreluxDoc* doc, Address address, std::time_t now)
{
    DumpOutcome outcome;
    // A click on the address already shown reads nothing and returns an outcome whose readDone is
    // false.
    if (doc == nullptr || doc->DumpAddress() == address) return outcome;
    outcome.readDone = true;
    outcome.readOk = doc->ReadDumpWindow(address) != 0;
    if (outcome.readOk) {
        std::string line;  // stays empty when no region starts there
        // The lookup's result is ignored; an address that starts no region shows an empty
        // description.
        static_cast<void>(doc->GetRegionLine(address, line));
        // A good read sets the description and stamps MemoryDate with now, leaving ModuleDate as
        // it was.
        outcome.status = MakeStatusInfo(line, 0, now);
    } else {
        // A failed read clears the information pane but leaves both date panes unchanged.
        outcome.status = MakeStatusInfo(std::string_view{}, 0, 0);
    }
    outcome.view = ViewReset::ToTop;
    // The ended-process check is made only for a real address.
    if (address != kNoAddress) NoteEnded(doc, outcome);
    return outcome;
}

DumpOutcome ReloadDumpAt(CKestreluxDoc* doc, Address address, std::time_t now)
{
    DumpOutcome outcome;
    if (doc == nullptr) return outcome;
    outcome.readDone = true;
    outcome.readOk = doc->ReadDumpWindow(address) != 0;
    // The description pane names the region shown; after a failed read none is.
    outcome.status = outcome.readOk ? MakeStatusInfo(std::nullopt, 0, now) : MakeStatusInfo(std::string_view{}, 0, 0);
    outcome.view = ViewReset::KeepPosition;
    NoteEnded(doc, outcome);
    // For an ended process the status update is dropped, so every pane keeps its text.
    if (outcome.processEnded) {
        outcome.status = {};
        // The read of the same window kept the last bytes as the previous image: they come back.
        DumpBuffer& dump = doc->CurrentSource().dump;
        // The swap happens only when the current image owns no bytes; otherwise the buffers stay
        // as the read left them.
        if (!dump.current.Owns()) swap(dump.current, dump.previous);
    }
    return outcome;
}

DumpOutcome DumpRefresh(CKestreluxDoc* doc, std::time_t now)
{
    // Address 0 means nothing is dumped, so the refresh reads nothing and returns a default
    // outcome.
    if (doc == nullptr || doc->DumpAddress() == 0) return {};
    return ReloadDumpAt(doc, doc->DumpAddress(), now);
}

ProcessRefreshOutcome ProcessRefresh(CKestreluxDoc* doc, std::time_t now)
{
    ProcessRefreshOutcome outcome;
    if (doc == nullptr) return outcome;
    // Passing 0 walks the already selected process again; a 0 result gives the no-process message
    // and refreshes nothing.
    if (doc->SelectOrRefreshProcess(0) == 0) {
        outcome.message = kMsgNoProcess;
        return outcome;
    }
    MemorySource& source = doc->CurrentSource();
    // Empty maps alone are not enough, because an empty walk of a live process still counts as a
    // refresh.
    if (source.regions.empty() && source.modules.empty() && SelectedProcessEnded(doc)) {
        // The walk found nothing because there is nothing left: the last walk stays current.
        std::swap(source.modules, source.previousModules);
        std::swap(source.regions, source.previousRegions);
        outcome.processEnded = true;
        outcome.message = kMsgNoProcess;
        return outcome;
    }
    outcome.refreshed = true;
    // A successful walk stamps only ModuleDate.
    outcome.status = MakeStatusInfo(std::nullopt, now, 0);
    return outcome;
}

std::string LinkProgress::Step(bool done)
{
    // Wrapping before use keeps shown between 2 and 17. Counter 15 shows 17 characters; the next
    // call wraps to 0 and shows 2.
    counter_ %= 16;
    const std::size_t shown = counter_ + 2;
    std::string text(kProgressText.substr(kProgressText.size() - shown));
    ++counter_;
    // done resets the counter, so the next request starts from the shortest marker.
    if (done) counter_ = 0;
    return text;
}

std::optional<std::string> TimerTickText(const CKestreluxDoc* doc)
{
    if (doc == nullptr) return std::nullopt;
    return doc->LinkStatusText();
}

}  // namespace kx
