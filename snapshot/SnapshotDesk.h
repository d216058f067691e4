#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/Records.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotWriter.h"

namespace kx {
class CKestreluxDoc;
class MemorySource;
struct TreeModel;
}  // namespace kx

namespace kx::snapshot {

// What a snapshot saved from the desktop covers: the whole process, or the node the tree has
// current (a module's range or one region).
struct SaveScope {
    Address low = 0;
    Address high = ~Address{0};
    bool wholeProcess = true;
    std::string nodeLine;  // the node's line in the tree, to name it
};
// The scope of a tree node of source's map: a module or a region; the whole process for anything
// else (the root, the group, gone nodes).
[[nodiscard]] SaveScope ScopeOfNode(const TreeModel& tree, const MemorySource& source, int node);

// A snapshot of what the document shows, ready for WriteSnapshot: the plan's spans point into
// the job's own copies, so it may run on another thread while the document moves on.
struct SaveJob {
    std::vector<RegionEntry> regions;
    std::vector<ModuleEntry> modules;
    SnapshotPlan plan;
    std::unique_ptr<RangeReader> reader;  // opened on the document's thread
};
// nullptr when no process is shown or it cannot be read.
[[nodiscard]] std::unique_ptr<SaveJob> PrepareSave(CKestreluxDoc& doc, const SaveScope& scope, std::int64_t now);

// The desktop's comparison with a snapshot: which file is the base of the marks, and what is
// shown when no process is (a snapshot file as a still process). The tree marks new, changed and
// gone modules and regions against the base's map; the dump marks the bytes that differ from its
// bytes.
class SnapshotDesk {
public:
    struct Outcome {
        bool ok = false;
        std::string error;  // one line: the file and what is wrong with it
        bool treeChanged = false;  // the tree is to be filled again (a snapshot is shown now)
        std::string caption;       // the tree's caption when treeChanged
    };

    // The files the user picked. One: compared with what the document shows; with no process
    // shown it is shown itself, with nothing to compare. Two: the newer (by the time it was
    // written) is shown, compared with the older.
    [[nodiscard]] Outcome Open(CKestreluxDoc& doc, const std::vector<std::string>& paths);
    // Ends the comparison; a snapshot shown goes, and the document shows what it showed before.
    // True when the tree is to be filled again.
    bool End(CKestreluxDoc& doc);

    [[nodiscard]] bool Comparing() const { return base_ != nullptr; }
    [[nodiscard]] bool Active(const CKestreluxDoc& doc) const;
    [[nodiscard]] std::span<const ModuleEntry> BaseModules() const;
    [[nodiscard]] std::span<const RegionEntry> BaseRegions() const { return baseRegions_; }
    // The status bar's words: which snapshot the marks are against (and which one is shown).
    [[nodiscard]] std::string StatusText() const;

    // After the dump window was read: its bytes marked against the base's. The reason when a
    // block of the base is damaged (the comparison then ends).
    [[nodiscard]] std::optional<std::string> MarkWindow(CKestreluxDoc& doc);

private:
    std::shared_ptr<const SnapshotFile> base_;
    std::string baseLabel_;
    std::vector<RegionEntry> baseRegions_;
    std::string shownLabel_;  // a snapshot the document shows, or empty
};

// The name of a file as the program shows it: the last part of its path.
[[nodiscard]] std::string FileLabel(const std::string& path);

}  // namespace kx::snapshot
