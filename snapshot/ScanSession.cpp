/*
 * Runs value scans through a fresh RangeReader for each call, and chooses between that and a
 * peer-side session. ReaderScanSession asks its factory for a new reader at every First, Next and
 * Rows. When First or Next cannot open one, they return an error report and keep the previous
 * scanner. OpenScanSession returns nothing without a selected process, a PeerScanSession when the
 * remote announces value scans, and otherwise a reader session.
 */
#include "snapshot/ScanSession.h"

#include "memory/LocalMemorySource.h"
#include "net/RemoteMemorySource.h"
#include "snapshot/ScanLink.h"

namespace kx::snapshot {

namespace {

ScanReport NoReader()
{
    ScanReport report;
    report.error = "the process cannot be read";
    return report;
}

}  // namespace

ReaderScanSession::ReaderScanSession(ReaderFactory readers) : readers_(std::move(readers)) {}

ScanReport ReaderScanSession::First(const ScanSettings& settings, FirstKind kind, const Comparison& comparison,
                                    const std::vector<RegionEntry>& regions, JobControl& job)
{
    auto reader = readers_();
    if (!reader) return NoReader();
    auto scanner = std::make_unique<ValueScanner>(settings);
    ScanReport report = scanner->First(kind, comparison, regions, *reader, job);
    // A report that is not ok leaves the previous candidates in place; only a successful first
    // scan swaps the scanner.
    if (report.ok) scanner_ = std::move(scanner);
    return report;
}

ScanReport ReaderScanSession::Next(NextKind kind, const Comparison& comparison, JobControl& job)
{
    if (!scanner_) {
        ScanReport report;
        report.error = "no first scan yet";
        return report;
    }
    auto reader = readers_();
    if (!reader) return NoReader();
    return scanner_->Next(kind, comparison, *reader, job);
}

std::uint64_t ReaderScanSession::Count() const
{
    return scanner_ ? scanner_->Count() : 0;
}

std::optional<std::vector<CandidateRow>> ReaderScanSession::Rows(std::uint64_t first, std::size_t count)
{
    // Before any first scan the rows are an empty list, not nullopt.
    if (!scanner_) return std::vector<CandidateRow>{};
    auto reader = readers_();
    // The reader may be null here; it is passed on as a null pointer rather than failing the call.
    return scanner_->Rows(first, count, reader.get());
}

std::unique_ptr<ScanSession> OpenScanSession(MemorySource& current, RemoteMemorySource* remote)
{
    const ProcessId pid = current.GetSelectedProcess();
    // A process id of zero means nothing is selected, so no session.
    if (pid == 0) return nullptr;
    if (remote != nullptr && remote->PeerHas(peer_flag::kValueScans)) {
        return std::make_unique<PeerScanSession>(*remote, pid);
    }
    // A reader of exactly this process, whatever the source selects later.
    if (auto* local = dynamic_cast<LocalMemorySource*>(&current)) {
        // The lambda keeps a raw pointer to the local source, which must outlive the session.
        return std::make_unique<ReaderScanSession>([local, pid] { return local->OpenRangeReaderFor(pid); });
    }
    // The source is captured by reference: each reader follows whatever the source selects when it
    // opens, and the source must outlive the session.
    return std::make_unique<ReaderScanSession>([&current] { return current.OpenRangeReader(); });
}

}  // namespace kx::snapshot
