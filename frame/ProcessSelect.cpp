/*
 * Builds the process selection dialog and the list logic behind it. PrepareProcessSelect refreshes
 * the document's process list and hands it to ProcessSelectLogic::Initialise, which keeps a copy
 * of those rows as the classic list. ShowUnopenable merges in refused processes with their reasons
 * and HideUnopenable restores the copy; both keep the chosen process when it is still listed and
 * otherwise fall back to the last row. Column sorting, type-ahead search and command-line reading
 * serve the open dialog. ApplyProcessSelection then selects the chosen id in the document and
 * returns the caption and time stamp to show.
 */
#include "frame/ProcessSelect.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <unordered_set>
#include <utility>

#include "detail/RefusalText.h"
#include "document/KestreluxDoc.h"
#include "frame/TimeStamp.h"
#include "platform/UniqueFd.h"
#include "ui/TerminalText.h"

namespace kx {

namespace {

constexpr std::array kColumns{
    ListColumn{Text{"PID", "PID"}, true, 64},
    ListColumn{Text{"Name", "Name"}, false, 260},
};

constexpr std::array kControls{
    DialogControl{.id = kProcessListId,
                  .kind = ControlKind::ListView,
                  .x = 7,
                  .y = 7,
                  .width = 230,
                  .height = 113,
                  .columns = kColumns},
    DialogControl{kIdOk, ControlKind::DefaultButton, Text{"OK", "OK"}, 7, 122, 50, 14},
    DialogControl{kIdCancel, ControlKind::Button, Text{"ｷｬﾝｾﾙ", "Cancel"}, 186, 122, 50, 14},
    // Between the two buttons, off at first: the classic list.
    DialogControl{kShowUnopenableCheckId,
                  ControlKind::CheckBox,
                  Text{"開けないプロセスも表示", "Show processes that cannot be opened"},
                  61,
                  124,
                  122,
                  10},
};

constexpr DialogTemplate kDialog{Text{"プロセス選択", "Select Process"}, kGothicFace, 9, 243, 143, kControls};

// The list copies a name into a 260-byte buffer before comparing.
constexpr std::size_t kNameBufferChars = kNameFieldSize - 1;

unsigned char FoldAsciiUpper(unsigned char c)
{
    // Letters A to Z become lower case and every other byte, non-ASCII included, is unchanged, so
    // "ABC" and "abc" compare equal.
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

using RowCompare = std::function<int(const ProcessRow&, const ProcessRow&)>;

// A stable merge sort that always hands the comparison the earlier row first, as the list's
// own sort does; the direction rule depends on that order. Counts the answers "first after
// second".
class CountingMergeSort {
public:
    explicit CountingMergeSort(RowCompare compare) : compare_(std::move(compare)) {}

    void Sort(std::vector<ProcessRow>& rows)
    {
        // A single scratch vector the size of the list serves every merge level.
        std::vector<ProcessRow> scratch(rows.size());
        Sort(rows, scratch, 0, rows.size());
    }
    [[nodiscard]] int OutOfOrder() const { return outOfOrder_; }

private:
    RowCompare compare_;
    int outOfOrder_ = 0;

    void Sort(std::vector<ProcessRow>& rows, std::vector<ProcessRow>& scratch, std::size_t begin, std::size_t end)
    {
        // A range of 0 or 1 rows is already sorted.
        if (end - begin < 2) return;
        const std::size_t mid = begin + (end - begin) / 2;
        Sort(rows, scratch, begin, mid);
        Sort(rows, scratch, mid, end);
        std::size_t i = begin;
        std::size_t j = mid;
        std::size_t out = begin;
        while (i < mid && j < end) {
            // Only a strict "greater" takes the right row first, so equal rows keep their order;
            // each such case is counted.
            if (compare_(rows[i], rows[j]) > 0) {
                ++outOfOrder_;
                scratch[out++] = std::move(rows[j++]);
            } else {
                scratch[out++] = std::move(rows[i++]);
            }
        }
        while (i < mid) scratch[out++] = std::move(rows[i++]);
        while (j < end) scratch[out++] = std::move(rows[j++]);
        // The merged range is moved back so the next level merges sorted halves in rows.
        for (std::size_t k = begin; k < end; ++k) rows[k] = std::move(scratch[k]);
    }
};

// Column 0 compares ids as signed numbers, column 2 compares the refusal reasons, and any other
// column compares the names.
RowCompare ColumnCompare(int column)
{
    if (column == 0) return [](const ProcessRow& a, const ProcessRow& b) { return CompareProcessIds(a.id, b.id); };
    if (column == 2)
        return [](const ProcessRow& a, const ProcessRow& b) { return CompareProcessNames(a.reason, b.reason); };
    return [](const ProcessRow& a, const ProcessRow& b) { return CompareProcessNames(a.name, b.name); };
}

}  // namespace

const DialogTemplate& ProcessSelectDialog()
{
    return kDialog;
}

std::span<const ListColumn> ProcessListColumns()
{
    return kColumns;
}

std::string FormatProcessId(ProcessId id, std::int32_t osCode)
{
    char buffer[16];
    // Decimal ids print signed and others as eight upper-case hex digits, so id 0x4D2 shows as
    // "1234" or "000004D2".
    const int n = UsesDecimalIds(osCode) ? std::snprintf(buffer, sizeof buffer, "%d", static_cast<std::int32_t>(id))
                                         : std::snprintf(buffer, sizeof buffer, "%08X", id);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string{};
}

std::string FormatProcessCaption(std::string_view name, ProcessId id, std::int32_t osCode)
{
    // Example: name "bash" with decimal id 1234 gives "bash(PID:1234)".
    std::string caption(name);
    caption += "(PID:";
    caption += FormatProcessId(id, osCode);
    caption += ')';
    return caption;
}

int CompareProcessIds(ProcessId a, ProcessId b)
{
    // Ids compare as signed 32-bit values, so 0xFFFFFFFF sorts before 0 as -1.
    const auto sa = static_cast<std::int32_t>(a);
    const auto sb = static_cast<std::int32_t>(b);
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

int CompareProcessNames(std::string_view a, std::string_view b)
{
    a = a.substr(0, std::min(a.size(), kNameBufferChars));
    b = b.substr(0, std::min(b.size(), kNameBufferChars));
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = FoldAsciiUpper(static_cast<unsigned char>(a[i]));
        const unsigned char cb = FoldAsciiUpper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Over a common prefix, the shorter name sorts first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void ProcessSelectLogic::Initialise(std::span<const ProcessEntry> processes, std::int32_t osCode)
{
    // Any earlier choice is dropped before the new list is built.
    rows_.clear();
    hasResult_ = false;
    selectedName_.clear();
    selectedId_ = 0;
    rows_.reserve(processes.size());
    for (const ProcessEntry& entry : processes) {
        rows_.push_back({FormatProcessId(entry.processId, osCode), entry.name.Str(), entry.processId, {}, {}});
        // Each added row becomes the choice in turn, so the list starts with its last row chosen.
        OnRowChanged(rows_.size() - 1);
    }
    // classic_ keeps these rows for HideUnopenable and as the order that ShowUnopenable merges
    // into.
    classic_ = rows_;
    osCode_ = osCode;
    showsUnopenable_ = false;
}

void ProcessSelectLogic::ShowUnopenable(std::span<const ProcessStatus> statuses, Language language)
{
    // Both lists follow /proc's order: each classic row keeps its place, the others go between.
    std::vector<ProcessRow> rows;
    rows.reserve(statuses.size() + classic_.size());
    // A classic row whose process has ended since is not in statuses: it stays after the row
    // before it, so the rows after it still meet their processes.
    std::unordered_set<ProcessId> listed;
    // Example: for classic rows [A, B, C] and statuses [A, X, C], where B has ended and X is
    // refused, the rows become A, B, X, C.
    listed.reserve(statuses.size());
    for (const ProcessStatus& status : statuses) listed.insert(status.id);
    std::size_t next = 0;
    const auto keepEnded = [&] {
        while (next < classic_.size() && listed.count(classic_[next].id) == 0) rows.push_back(classic_[next++]);
    };
    keepEnded();
    for (const ProcessStatus& status : statuses) {
        if (next < classic_.size() && classic_[next].id == status.id) {
            rows.push_back(classic_[next++]);
            keepEnded();
            continue;
        }
        if (status.refusal == OpenRefusal::kNone) continue;  // it became openable since the list was made
        ProcessRow row{FormatProcessId(status.id, osCode_), status.name, status.id, status, {}};
        row.reason = std::string(RefusalReason(status, language));
        rows.push_back(std::move(row));
    }
    // Classic rows that never met their process in statuses are kept at the end.
    rows.insert(rows.end(), classic_.begin() + static_cast<std::ptrdiff_t>(next), classic_.end());
    rows_ = std::move(rows);
    showsUnopenable_ = true;
    // The merged list may no longer hold the chosen process, so the choice is checked again.
    KeepOrLastResult();
}

void ProcessSelectLogic::HideUnopenable()
{
    rows_ = classic_;
    showsUnopenable_ = false;
    KeepOrLastResult();
}

void ProcessSelectLogic::KeepOrLastResult()
{
    // The previous choice survives when its id is still listed; otherwise the last row, if any,
    // becomes the choice.
    if (hasResult_) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].id == selectedId_) return OnRowChanged(i);
        }
    }
    hasResult_ = false;
    selectedName_.clear();
    selectedId_ = 0;
    if (!rows_.empty()) OnRowChanged(rows_.size() - 1);
}

const ProcessStatus* ProcessSelectLogic::ChosenRefusal() const
{
    if (!hasResult_) return nullptr;
    for (const ProcessRow& row : rows_) {
        // Only a chosen row that carries a refusal returns it; an openable chosen row gives
        // nullptr.
        if (row.id == selectedId_) return row.refused ? &*row.refused : nullptr;
    }
    return nullptr;
}

void ProcessSelectLogic::OnRowChanged(std::size_t row)
{
    // An out-of-range row leaves the choice unchanged.
    if (row >= rows_.size()) return;
    selectedName_ = rows_[row].name;
    selectedId_ = rows_[row].id;
    hasResult_ = true;
}

bool ProcessSelectLogic::SortByColumn(int column)
{
    // An ascending sort comes first. If it found no pair out of order, the rows were already
    // ascending, so they are sorted descending and true is returned. Example: ids 3, 1, 2 end as
    // 1, 2, 3 with false; sorting the same column again gives 3, 2, 1 and true.
    const RowCompare compare = ColumnCompare(column);
    CountingMergeSort ascending(compare);
    ascending.Sort(rows_);
    if (ascending.OutOfOrder() != 0) return false;
    CountingMergeSort descending([compare](const ProcessRow& a, const ProcessRow& b) { return compare(b, a); });
    descending.Sort(rows_);
    return true;
}

std::optional<std::size_t> ProcessSelectLogic::RowStartingWith(std::string_view prefix, std::size_t from) const
{
    if (prefix.empty() || rows_.empty()) return std::nullopt;
    for (std::size_t step = 0; step < rows_.size(); ++step) {
        // The search wraps around: from row 3 of 5 it tries rows 3, 4, 0, 1 and 2.
        const std::size_t row = (from + step) % rows_.size();
        // The id column answers too, so typing a process id finds its row.
        for (const std::string_view text : {std::string_view(rows_[row].name), std::string_view(rows_[row].idText)}) {
            // Prefix matching uses the same case-folded, length-limited comparison as sorting.
            if (text.size() >= prefix.size() && CompareProcessNames(text.substr(0, prefix.size()), prefix) == 0) {
                return row;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> TypeAhead::Type(const ProcessSelectLogic& list, std::string_view text, std::int64_t nowMs,
                                           std::optional<std::size_t> current)
{
    if (text.empty()) return std::nullopt;
    // Keys join the current burst only within kBurstMs of the last key; a clock that went
    // backwards starts a new burst.
    const bool burst = !typed_.empty() && nowMs - lastMs_ >= 0 && nowMs - lastMs_ < kBurstMs;
    lastMs_ = nowMs;
    typed_ = burst ? typed_ + std::string(text) : std::string(text);
    // One letter typed again and again steps through the names that start with it.
    const bool oneLetter = typed_.find_first_not_of(typed_[0]) == std::string::npos;
    const std::string_view prefix = oneLetter ? std::string_view(typed_).substr(0, 1) : std::string_view(typed_);
    // A longer prefix may still fit the current row; a single letter moves on from it.
    std::size_t from = 0;
    // A single letter starts after the current row, so it steps to the next match; a longer prefix
    // first tests the current row again.
    if (current) from = (oneLetter ? *current + 1 : *current);
    return list.RowStartingWith(prefix, from);
}

std::string CommandLineText(std::string_view raw)
{
    // Text longer than kMaxCommandLine is cut, and the cut is marked with "...".
    const bool cut = raw.size() > kMaxCommandLine;
    std::string text(raw.substr(0, kMaxCommandLine));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    // Escaping is applied after the NUL replacement and before "..." is appended.
    std::string escaped = EscapeTerminalText(text);
    if (cut) escaped += "...";
    return escaped;
}

std::string ReadProcessCommandLine(ProcessId id)
{
    const std::string path = "/proc/" + std::to_string(id) + "/cmdline";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return {};
    // Reading one byte more than kMaxCommandLine lets CommandLineText tell that the line was
    // longer.
    std::string raw(kMaxCommandLine + 1, '\0');
    std::size_t have = 0;
    while (have < raw.size()) {
        const ssize_t n = ::read(fd.Get(), raw.data() + have, raw.size() - have);
        // EINTR retries the read. End of file or another error keeps what was read, and a file
        // that cannot be opened gives an empty string.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    raw.resize(have);
    return CommandLineText(raw);
}

bool PrepareProcessSelect(CKestreluxDoc* doc, ProcessSelectLogic& dialog)
{
    if (doc == nullptr) return false;
    // The dialog shows whatever list the source holds afterwards, so the count is not needed.
    static_cast<void>(doc->RefreshProcessList());
    MemorySource& source = doc->CurrentSource();
    dialog.Initialise(source.processes, source.QueryOsVersion());
    return true;
}

ProcessSelectOutcome ApplyProcessSelection(CKestreluxDoc* doc, const ProcessSelectLogic& dialog, std::time_t now)
{
    ProcessSelectOutcome outcome;
    // Without a document or a chosen row, nothing is selected.
    if (doc == nullptr || !dialog.HasResult()) return outcome;
    // The id selected before is read first, so windowEmptied can tell whether the process changed.
    const ProcessId before = doc->CurrentSource().GetSelectedProcess();
    // A 0 result gives the no-process message and selects nothing.
    if (doc->SelectOrRefreshProcess(dialog.SelectedProcessId()) == 0) {
        outcome.message = kMsgNoProcess;
        return outcome;
    }
    outcome.selected = true;
    // Choosing the same process again, or id 0, leaves the window as it was.
    outcome.windowEmptied = dialog.SelectedProcessId() != 0 && dialog.SelectedProcessId() != before;
    outcome.caption =
        FormatProcessCaption(dialog.SelectedName(), dialog.SelectedProcessId(), doc->CurrentSource().QueryOsVersion());
    // ModuleDate is stamped with now, as after a process refresh.
    outcome.moduleDate = FormatTimeStamp(now);
    return outcome;
}

}  // namespace kx
