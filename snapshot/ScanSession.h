#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "memory/JobControl.h"
#include "memory/RangeReader.h"
#include "memory/Records.h"
#include "snapshot/ValueScan.h"

namespace kx {
class MemorySource;
class RemoteMemorySource;
}  // namespace kx

namespace kx::snapshot {

// A value scan of the selected process, wherever it runs: the same calls scan through this
// machine's reader, or let a peer scan where its process is and move only the results. First and
// Next run long (call them off the user interface's thread); one call at a time.
class ScanSession {
public:
    virtual ~ScanSession() = default;
    // Starts over: a first scan over the regions of the process's last walk.
    [[nodiscard]] virtual ScanReport First(const ScanSettings& settings, FirstKind kind, const Comparison& comparison,
                                           const std::vector<RegionEntry>& regions, JobControl& job) = 0;
    [[nodiscard]] virtual ScanReport Next(NextKind kind, const Comparison& comparison, JobControl& job) = 0;
    [[nodiscard]] virtual std::uint64_t Count() const = 0;
    // Candidates first.. with their values now; nullopt when they cannot be had (the link).
    [[nodiscard]] virtual std::optional<std::vector<CandidateRow>> Rows(std::uint64_t first, std::size_t count) = 0;
    // Whether the peer does the scanning.
    [[nodiscard]] virtual bool OnPeer() const { return false; }
};

// Scans through readers of the process (this machine's, or a peer's without the scan family,
// which then moves the bytes). Each scan and each look at the rows opens a reader of its own, so
// what a reader keeps from one read to the next never outlives the moment it was read.
class ReaderScanSession final : public ScanSession {
public:
    using ReaderFactory = std::function<std::unique_ptr<RangeReader>()>;
    explicit ReaderScanSession(ReaderFactory readers);

    [[nodiscard]] ScanReport First(const ScanSettings& settings, FirstKind kind, const Comparison& comparison,
                                   const std::vector<RegionEntry>& regions, JobControl& job) override;
    [[nodiscard]] ScanReport Next(NextKind kind, const Comparison& comparison, JobControl& job) override;
    [[nodiscard]] std::uint64_t Count() const override;
    [[nodiscard]] std::optional<std::vector<CandidateRow>> Rows(std::uint64_t first, std::size_t count) override;

private:
    ReaderFactory readers_;
    std::unique_ptr<ValueScanner> scanner_;  // replaced only by a first scan that succeeds
};

// The session for the document's current source: the peer scans where it announced the family,
// otherwise the scan reads through the source. Call on the thread that owns the source (it opens
// the reader); nullptr when no process can be read.
[[nodiscard]] std::unique_ptr<ScanSession> OpenScanSession(MemorySource& current, RemoteMemorySource* remote);

}  // namespace kx::snapshot
