/*
 * Serves the desktop's snapshot work: it prepares save jobs from the document's current source,
 * and it opens one or two snapshot files for showing and comparing. Open validates every file
 * before touching any state. It then decides which file, if any, the document shows as another
 * source, and which becomes the base. The base's map and label then feed BaseModules, BaseRegions,
 * StatusText and MarkWindow, which marks the dump window's bytes against the base. End drops the
 * base and both labels, and either removes a shown snapshot or releases the dump's earlier marks.
 */
#include "snapshot/SnapshotDesk.h"

#include "document/KestreluxDoc.h"
#include "frame/ProcessSelect.h"
#include "snapshot/SnapshotSource.h"
#include "tree/TreeModel.h"
#include "ui/StringTable.h"

namespace kx::snapshot {

std::string FileLabel(const std::string& path)
{
    // With no slash the whole path is the label, so "a/b/c.kxs" gives "c.kxs" and "c.kxs" stays as
    // it is; a path ending in a slash gives an empty label.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Falls back to the default scope (wholeProcess true, the full address range) for an index outside
// the tree, for kinds other than module or region, and when no module or region of source starts
// exactly at the node's address.
SaveScope ScopeOfNode(const TreeModel& tree, const MemorySource& source, int node)
{
    SaveScope scope;
    if (node < 0 || static_cast<std::size_t>(node) >= tree.nodes.size()) return scope;
    const TreeNode& n = tree.nodes[static_cast<std::size_t>(node)];
    if (n.kind == TreeNodeKind::Module) {
        for (const ModuleEntry& m : source.modules) {
            if (m.start != n.address) continue;
            // high is start plus size, so a module at 0x1000 of size 0x2000 gives low 0x1000 and
            // high 0x3000.
            return {m.start, m.start + m.size, false, n.text};
        }
    } else if (n.kind == TreeNodeKind::Region) {
        // The region must begin at the node's address; a region that merely contains it does not
        // qualify.
        if (const RegionEntry* r = source.RegionHolding(n.address); r != nullptr && r->baseAddress == n.address) {
            return {r->baseAddress, r->baseAddress + r->size, false, n.text};
        }
    }
    return scope;
}

// Returns nullptr when no process is selected (pid 0), when the source has no regions, or when no
// range reader opens; nothing of the document changes in those cases.
std::unique_ptr<SaveJob> PrepareSave(CKestreluxDoc& doc, const SaveScope& scope, std::int64_t now)
{
    MemorySource& source = doc.CurrentSource();
    const ProcessId pid = source.GetSelectedProcess();
    if (pid == 0 || source.regions.empty()) return nullptr;
    auto job = std::make_unique<SaveJob>();
    job->reader = source.OpenRangeReader();
    if (!job->reader) return nullptr;
    // The job keeps its own copies of the map, and the plan below is filled from these copies. The
    // job lives on the heap behind a unique_ptr, so handing the job on moves the pointer and
    // leaves the copies, and whatever refers to them, in place.
    job->regions = source.regions;
    job->modules = source.modules;
    std::string name;
    // The call's result is discarded: the header takes whatever the call left in name.
    static_cast<void>(source.GetProcessName(pid, name));
    job->plan.header.processId = pid;
    job->plan.header.processName.Set(name);
    job->plan.header.time = now;
    // More than 8 address digits means a 48-bit address space; 8 or fewer means 32-bit.
    job->plan.header.addressBits = source.AddressDigits() > 8 ? 48 : 32;
    job->plan.regions = job->regions;
    job->plan.modules = job->modules;
    job->plan.scopeLow = scope.low;
    job->plan.scopeHigh = scope.high;
    return job;
}

bool SnapshotDesk::Active(const CKestreluxDoc& doc) const
{
    return Comparing() || doc.IsOtherSource();
}

std::span<const ModuleEntry> SnapshotDesk::BaseModules() const
{
    if (!base_) return {};
    return base_->Modules();
}

std::string SnapshotDesk::StatusText() const
{
    std::string text;
    // The two parts are joined by two spaces; the text is empty when no snapshot is shown and none
    // is the base.
    if (!shownLabel_.empty()) text += std::string(StringOrEmpty(sid::kSnapshotShowing)) + shownLabel_;
    if (base_) {
        if (!text.empty()) text += "  ";
        text += std::string(StringOrEmpty(sid::kSnapshotComparedWith)) + baseLabel_;
    }
    return text;
}

SnapshotDesk::Outcome SnapshotDesk::Open(CKestreluxDoc& doc, const std::vector<std::string>& paths)
{
    Outcome outcome;
    // Any failure returns before a member or the document changes, so an earlier comparison stays
    // as it was.
    if (paths.empty() || paths.size() > 2) {
        outcome.error = StringOrEmpty(sid::kSnapshotPickOneOrTwo);
        return outcome;
    }
    std::vector<std::shared_ptr<const SnapshotFile>> files;
    for (const std::string& path : paths) {
        std::string error;
        std::shared_ptr<const SnapshotFile> file = SnapshotFile::Open(path, error);
        if (!file) {
            outcome.error = FileLabel(path) + ": " + error;
            return outcome;
        }
        files.push_back(std::move(file));
    }
    // A process counts as shown only with a selected id and at least one region.
    const bool processShown = doc.CurrentSource().GetSelectedProcess() != 0 && doc.CurrentSource().regionCount() != 0;
    // An index equal to the file count means that no file is shown.
    std::size_t shown = files.size();  // none
    if (files.size() == 2) {
        // The later write time is shown; equal times pick the second path.
        shown = files[1]->Head().time >= files[0]->Head().time ? 1 : 0;
    } else if (!processShown) {
        shown = 0;
    }
    if (shown < files.size()) {
        const SnapshotFile& file = *files[shown];
        shownLabel_ = FileLabel(paths[shown]);
        doc.ShowOtherSource(std::make_unique<SnapshotSource>(files[shown], shownLabel_));
        // The result is ignored; the caption below is built from the file's own header either way.
        static_cast<void>(doc.SelectOrRefreshProcess(file.Head().processId));
        outcome.caption = FormatProcessCaption(file.Head().processName.View(), file.Head().processId,
                                               doc.CurrentSource().QueryOsVersion());
    } else if (!doc.IsOtherSource()) {
        shownLabel_.clear();
    }
    base_.reset();
    baseRegions_.clear();
    baseLabel_.clear();
    // Two files: the base is the one not shown, 1 - shown. One file beside a shown process: that
    // file is the base. One file with no process: it is shown with no base, so Comparing() is
    // false.
    if (files.size() == 2 || processShown) {
        const std::size_t older = files.size() == 2 ? 1 - shown : 0;
        base_ = files[older];
        baseRegions_ = base_->RegionEntries();
        baseLabel_ = FileLabel(paths[older]);
    }
    outcome.ok = true;
    // Reported even when only the base changed, because the tree's marks depend on the base.
    outcome.treeChanged = true;
    return outcome;
}

bool SnapshotDesk::End(CKestreluxDoc& doc)
{
    // Sampled before the members are cleared, because Active reads base_ through Comparing().
    const bool wasActive = Active(doc);
    base_.reset();
    baseRegions_.clear();
    baseLabel_.clear();
    shownLabel_.clear();
    if (doc.IsOtherSource()) {
        doc.ShowOtherSource(nullptr);
    } else {
        // The marks were against the snapshot; without it there is nothing to mark.
        doc.CurrentSource().dump.previous.Release();
    }
    return wasActive;
}

// Returns nothing when there is no base, when the current dump buffer is not owned, or when the
// comparison succeeds. Only a failed comparison yields text, prefixed with the base's label.
std::optional<std::string> SnapshotDesk::MarkWindow(CKestreluxDoc& doc)
{
    MemorySource& source = doc.CurrentSource();
    if (!base_ || !source.dump.current.Owns()) return std::nullopt;
    const WindowComparison result = CompareWindow(*base_, doc.DumpAddress(), source.dump.current, source.dump.previous);
    if (result.ok) return std::nullopt;
    return baseLabel_ + ": " + result.error;
}

}  // namespace kx::snapshot
