#pragma once

#include <span>
#include <vector>

#include "memory/MappingDetail.h"
#include "memory/Records.h"

namespace kx {

class CKestreluxDoc;
class RemoteMemorySource;

// What an ask for mapping detail came to.
enum class DetailAnswer {
    kFound,
    kNone,         // the process cannot be opened, nothing is mapped there, or it cannot be read
    kUnavailable,  // no process is selected, or the peer is of a build without the family
};

// The detail of the selected process's mapping holding address: from this machine's kernel, or
// over the link from the peer's.
[[nodiscard]] DetailAnswer FetchMappingDetail(CKestreluxDoc& doc, Address address, bool figures, MappingDetail& out);
// Every mapping of process pid, from the document's current source.
[[nodiscard]] DetailAnswer FetchMappingDetails(CKestreluxDoc& doc, ProcessId pid, bool figures,
                                               std::vector<MappingDetail>& out);

// The same over a remote source alone (the requests of the family).
[[nodiscard]] DetailAnswer RemoteMappingDetail(RemoteMemorySource& remote, ProcessId pid, Address address, bool figures,
                                               MappingDetail& out);
[[nodiscard]] DetailAnswer RemoteMappingDetails(RemoteMemorySource& remote, ProcessId pid, bool figures,
                                                std::vector<MappingDetail>& out);

// Gives each region the label of the labelled mapping that holds its base; both ascend.
void LabelRegions(std::vector<RegionEntry>& regions, std::span<const MappingDetail> labelled);
// After a walk over the link: the labels of the selected process's regions, where the peer
// serves them (a peer of an earlier build leaves them empty).
void FetchRemoteRegionLabels(RemoteMemorySource& remote);

}  // namespace kx
