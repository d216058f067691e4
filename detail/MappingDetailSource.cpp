/*
 * Fetches the kernel's detail of a process's mappings, from the local source or by a request over
 * the link, and puts pseudo-path labels onto the remote region list. Every remote path goes
 * through Ask, which sends one encoded request and gathers the records of each chunk frame into
 * one vector. It accepts the answer only when the done frame reports success with a count equal to
 * the records gathered. The fetchers pick local or remote by the document's current source, and
 * FetchRemoteRegionLabels merges the labels scope into the regions in one forward pass.
 */
#include "detail/MappingDetailSource.h"

#include <algorithm>
#include <iterator>

#include "detail/MappingDetailWire.h"
#include "document/KestreluxDoc.h"
#include "net/RemoteMemorySource.h"

namespace kx {

namespace {

// One request of the family: the records it brings into out.
DetailAnswer Ask(RemoteMemorySource& remote, const detail_wire::Request& request, std::vector<MappingDetail>& out)
{
    // Cleared first so that every early return leaves out empty, whatever the caller passed in.
    out.clear();
    // A peer that does not report the family's flag is never sent the request, and the caller sees
    // kUnavailable rather than kNone.
    if (!remote.PeerHas(peer_flag::kMappingDetail)) return DetailAnswer::kUnavailable;
    bool malformed = false;
    // The figures take the kernel a walk of the process's page tables: the read's patience.
    const int tries = request.figures ? remote.ReadTries() : remote.Tries();
    const auto done = remote.Transact(
        detail_wire::EncodeRequest(request), detail_wire::MsgMappingRecords, detail_wire::MsgMappingDetailDone,
        [&out, &malformed](std::span<const std::uint8_t> chunk) {
            auto records = detail_wire::DecodeRecords(chunk);
            // One bad chunk marks the whole answer malformed. Later chunks are still appended, but
            // the answer is thrown away at the end.
            if (!records) {
                malformed = true;
                return;
            }
            out.insert(out.end(), std::make_move_iterator(records->begin()), std::make_move_iterator(records->end()));
        },
        tries);
    // A missing or undecodable done frame counts as no answer.
    const auto answer = done ? detail_wire::DecodeDone(*done) : std::nullopt;
    // A lost or damaged chunk leaves an incomplete answer: nothing is shown rather than part.
    if (!answer || answer->result != 1 || malformed || answer->count != out.size()) {
        out.clear();
        return DetailAnswer::kNone;
    }
    return DetailAnswer::kFound;
}

}  // namespace

// Any answer other than exactly one record is treated as nothing found, and out is written only on
// kFound.
DetailAnswer RemoteMappingDetail(RemoteMemorySource& remote, ProcessId pid, Address address, bool figures,
                                 MappingDetail& out)
{
    std::vector<MappingDetail> found;
    const DetailAnswer answer = Ask(remote, {pid, address, detail_wire::Scope::kOne, figures}, found);
    if (answer != DetailAnswer::kFound) return answer;
    if (found.size() != 1) return DetailAnswer::kNone;
    out = std::move(found.front());
    return DetailAnswer::kFound;
}

DetailAnswer RemoteMappingDetails(RemoteMemorySource& remote, ProcessId pid, bool figures,
                                  std::vector<MappingDetail>& out)
{
    // The address is 0 for the whole-process scope, as the wire layout requires.
    return Ask(remote, {pid, 0, detail_wire::Scope::kAll, figures}, out);
}

// Uses the process selected in the document's current source, where pid 0 means none. The local
// path maps a result of 1 to kFound and anything else to kNone, so it never yields kUnavailable.
DetailAnswer FetchMappingDetail(CKestreluxDoc& doc, Address address, bool figures, MappingDetail& out)
{
    const ProcessId pid = doc.CurrentSource().GetSelectedProcess();
    if (pid == 0) return DetailAnswer::kUnavailable;
    if (!doc.IsLocalSource()) return RemoteMappingDetail(doc.RemoteSource(), pid, address, figures, out);
    return doc.LocalSource().QueryMappingDetail(pid, address, figures, out) == 1 ? DetailAnswer::kFound
                                                                                 : DetailAnswer::kNone;
}

// The caller names the process here, so any pid other than 0 is tried, whether or not it is the
// selected one.
DetailAnswer FetchMappingDetails(CKestreluxDoc& doc, ProcessId pid, bool figures, std::vector<MappingDetail>& out)
{
    if (pid == 0) return DetailAnswer::kUnavailable;
    if (!doc.IsLocalSource()) return RemoteMappingDetails(doc.RemoteSource(), pid, figures, out);
    return doc.LocalSource().ListMappingDetails(pid, figures, out) == 1 ? DetailAnswer::kFound : DetailAnswer::kNone;
}

// A two-pointer merge in which next only moves forward, so both sequences must ascend. Example:
// labelled [0x1000,0x2000) and regions at 0x0800, 0x1800 and 0x2000 give an empty label, that
// label, then an empty one, since the end 0x2000 is skipped for the third region.
void LabelRegions(std::vector<RegionEntry>& regions, std::span<const MappingDetail> labelled)
{
    std::size_t next = 0;
    for (RegionEntry& region : regions) {
        while (next < labelled.size() && labelled[next].end <= region.baseAddress) ++next;
        const bool held = next < labelled.size() && labelled[next].start <= region.baseAddress;
        // A region with no holder gets an empty label, so labels from an earlier pass are
        // overwritten.
        region.label = held ? std::string(labelled[next].Label()) : std::string();
    }
}

void FetchRemoteRegionLabels(RemoteMemorySource& remote)
{
    const ProcessId pid = remote.GetSelectedProcess();
    // With no selected process or no regions there is nothing to label, and no request is sent.
    if (pid == 0 || remote.regions.empty()) return;
    std::vector<MappingDetail> labelled;
    // Figures are not asked for, because labels need only the paths. A failed ask leaves the
    // regions' labels as they were.
    if (Ask(remote, {pid, 0, detail_wire::Scope::kLabels, false}, labelled) != DetailAnswer::kFound) return;
    LabelRegions(remote.regions, labelled);
}

}  // namespace kx
