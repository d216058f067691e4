#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/Records.h"
#include "platform/ProcessAccess.h"
#include "ui/DialogTemplate.h"
#include "ui/Language.h"
#include "ui/StringTable.h"

namespace kx {

class CKestreluxDoc;

inline constexpr int kProcessListId = 1000;
// The check box 開けないプロセスも表示 (processes that cannot be opened are listed too).
inline constexpr int kShowUnopenableCheckId = 1001;

// Dialog resource 130.
[[nodiscard]] const DialogTemplate& ProcessSelectDialog();

// The list's columns in insertion order: "PID" right 64, "Name" left 260.
[[nodiscard]] std::span<const ListColumn> ProcessListColumns();

// Codes above 4 (the NT family from NT 4.0 on, and this build's own) show decimal ids.
[[nodiscard]] constexpr bool UsesDecimalIds(std::int32_t osCode)
{
    return osCode > 4;
}
// "%d" or "%08X".
[[nodiscard]] std::string FormatProcessId(ProcessId id, std::int32_t osCode);
// "%s(PID:%d)" or "%s(PID:%08X)": the tree's root caption after a selection.
[[nodiscard]] std::string FormatProcessCaption(std::string_view name, ProcessId id, std::int32_t osCode);

// The sort comparisons: negative, 0 or positive.
// Item data as signed 32-bit integers.
[[nodiscard]] int CompareProcessIds(ProcessId a, ProcessId b);
// A..Z folded to a..z, then unsigned bytes; each name cut to 259 bytes first.
[[nodiscard]] int CompareProcessNames(std::string_view a, std::string_view b);

struct ProcessRow {
    std::string idText;  // column 0
    std::string name;    // column 1
    ProcessId id = 0;    // item data
    // A process that cannot be opened (listed only on request), and why: column 2.
    std::optional<ProcessStatus> refused;
    std::string reason;
};

// CProcessSelectDlg apart from its widgets.
class ProcessSelectLogic {
public:
    // Fills the rows from the process list in order. Setting each row's item data is a row
    // change, so afterwards the last row is the stored result.
    void Initialise(std::span<const ProcessEntry> processes, std::int32_t osCode);

    [[nodiscard]] const std::vector<ProcessRow>& Rows() const { return rows_; }

    // The list reported that a row changed (selection gained or lost, or any attribute): the
    // row's name and id become the result. Rows out of range are ignored.
    void OnRowChanged(std::size_t row);

    // False until some row reported a change (an empty list).
    [[nodiscard]] bool HasResult() const { return hasResult_; }
    [[nodiscard]] const std::string& SelectedName() const { return selectedName_; }
    [[nodiscard]] ProcessId SelectedProcessId() const { return selectedId_; }

    // Type-ahead: the first row from `from` on (wrapping round) whose name or id text starts
    // with prefix, ASCII letters compared without case; nullopt when none does.
    [[nodiscard]] std::optional<std::size_t> RowStartingWith(std::string_view prefix, std::size_t from) const;

    // A click on column 0 ("PID") or 1 ("Name"): ascending, or descending when the ascending pass found every
    // pair already in order. Returns true when the rows ended descending. Column 2 (the reason,
    // while the processes that cannot be opened are shown) sorts by its text the same way.
    bool SortByColumn(int column);

    // Lists the processes that cannot be opened as well, each at its place among the classic rows
    // (statuses: every process of the machine in /proc order), with its reason in language; or
    // the classic rows alone again. The chosen row stays chosen while it is listed; otherwise the
    // last row is the result, as when the dialog opened.
    void ShowUnopenable(std::span<const ProcessStatus> statuses, Language language);
    void HideUnopenable();
    [[nodiscard]] bool ShowsUnopenable() const { return showsUnopenable_; }
    // The chosen row's refusal when it is a process that cannot be opened (OK then says why and
    // selects nothing); nullptr otherwise.
    [[nodiscard]] const ProcessStatus* ChosenRefusal() const;

private:
    // After the rows changed: keep the chosen id when a row still has it, else take the last row.
    void KeepOrLastResult();

    std::vector<ProcessRow> classic_;  // the source's list as Initialise made it
    std::int32_t osCode_ = 0;
    bool showsUnopenable_ = false;
    std::vector<ProcessRow> rows_;
    std::string selectedName_;
    ProcessId selectedId_ = 0;
    bool hasResult_ = false;
};

// Keys typed into the list: letters typed in quick succession make one prefix; a new burst, or
// the same letter again, moves on to the next row that starts with it.
class TypeAhead {
public:
    // A typed text at a time in milliseconds; returns the row to make current, if any.
    [[nodiscard]] std::optional<std::size_t> Type(const ProcessSelectLogic& list, std::string_view text,
                                                  std::int64_t nowMs, std::optional<std::size_t> current);
    static constexpr std::int64_t kBurstMs = 1000;

private:
    std::string typed_;
    std::int64_t lastMs_ = 0;
};

// A process's command line for the list's tooltip: /proc/PID/cmdline with its NUL separators as
// spaces, control codes and invalid bytes escaped as \xNN (the widget also escapes markup), cut after kMaxCommandLine
// bytes. Empty when there is none (a kernel thread, a process gone).
inline constexpr std::size_t kMaxCommandLine = 4096;
[[nodiscard]] std::string CommandLineText(std::string_view raw);
[[nodiscard]] std::string ReadProcessCommandLine(ProcessId id);

// Step 2 of the process select command: refresh the source's list and fill the dialog.
// False without a document: no dialog is shown.
[[nodiscard]] bool PrepareProcessSelect(CKestreluxDoc* doc, ProcessSelectLogic& dialog);

// What the frame does after OK.
struct ProcessSelectOutcome {
    bool selected = false;                  // the document took the selection
    std::string caption;                    // for SetProcessCaption, when selected
    std::string moduleDate;                 // the ModuleDate pane, when selected
    std::optional<MessageBoxText> message;  // the failure box
    // Another process was selected: the document dropped the dump window, so the view returns to
    // its first line and the description pane empties.
    bool windowEmptied = false;
    [[nodiscard]] bool FillTree() const { return selected; }
};

// OK was pressed: select the dialog's result. Without a document, or without a result (an empty
// list), nothing happens.
[[nodiscard]] ProcessSelectOutcome ApplyProcessSelection(CKestreluxDoc* doc, const ProcessSelectLogic& dialog,
                                                         std::time_t now);

}  // namespace kx
