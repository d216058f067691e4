#pragma once

#include <memory>
#include <string>

#include "memory/DumpBuffer.h"
#include "memory/MemorySource.h"
#include "snapshot/SnapshotFile.h"

namespace kx::snapshot {

// A snapshot file shown as a process that stands still: the process list holds the one process
// it saved, a walk gives its map, a region reads as its saved bytes (a region saved in part reads
// up to where the saving stopped; one not saved does not read). Nothing is written.
class SnapshotSource final : public MemorySource {
public:
    // label names the file where the program shows which snapshot it shows.
    SnapshotSource(std::shared_ptr<const SnapshotFile> file, std::string label);

    [[nodiscard]] int IsAvailable() override { return 1; }
    [[nodiscard]] std::uint32_t RefreshProcessList() override;
    [[nodiscard]] int SelectProcess(ProcessId id) override;
    [[nodiscard]] int ReadRegion(Address address) override;
    [[nodiscard]] int GetProcessName(ProcessId id, std::string& name) override;
    [[nodiscard]] int LookupMappedFileName(Address address, std::string& name) override;
    [[nodiscard]] int WriteBytes(Address /*address*/, std::span<const WritePair> /*pairs*/) override { return 0; }
    [[nodiscard]] ProcessId GetSelectedProcess() override { return selected_; }
    [[nodiscard]] int AddressDigits() const override;
    [[nodiscard]] std::unique_ptr<RangeReader> OpenRangeReader() override;

    [[nodiscard]] const std::shared_ptr<const SnapshotFile>& File() const { return file_; }
    [[nodiscard]] const std::string& Label() const { return label_; }
    // Why the last read failed on a damaged block; empty otherwise.
    [[nodiscard]] const std::string& ReadError() const { return readError_; }

private:
    std::shared_ptr<const SnapshotFile> file_;
    std::string label_;
    ProcessId selected_ = 0;
    std::string readError_;
};

struct WindowComparison {
    bool ok = false;
    std::string error;  // a damaged block
    std::uint64_t blocksEqualByHash = 0;
    std::uint64_t blocksDecompressed = 0;
};

// Makes `previous` the snapshot's bytes of the window that starts at windowStart and is as long
// as `current`, the current bytes wherever the snapshot holds none: the dump then marks red
// exactly the bytes that differ from the snapshot's, and its change keys walk them. A block
// whose hash matches the current bytes is not decompressed.
[[nodiscard]] WindowComparison CompareWindow(const SnapshotFile& file, Address windowStart, const DumpImage& current,
                                             DumpImage& previous);

}  // namespace kx::snapshot
