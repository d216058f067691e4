#pragma once

#include <string>
#include <utility>
#include <vector>

#include "memory/MappingDetail.h"

namespace kx {

class CKestreluxDoc;

// A property row: its name and its value.
using DetailRow = std::pair<std::string, std::string>;

// The rows the properties show after the classic eight: "Permissions" (rwxp), "Offset" (the
// file offset, "%08X"), "Device:Inode" ("fe:01 1234567"), then, when the detail has figures,
// "Rss", "Pss", "Private_Dirty", "Shared_Dirty" and "Swap" ("%llu KiB").
[[nodiscard]] std::vector<DetailRow> MappingDetailRows(const MappingDetail& detail);
inline constexpr int kMappingDetailRowCount = 8;

// The rows for the current region that starts at address: the kernel's detail of the mapping
// there, with its figures when they can be read; none when the mapping there is not the region's
// any more, or the source (a classic peer, one of an earlier build) keeps no such detail.
[[nodiscard]] std::vector<DetailRow> RegionDetailRows(CKestreluxDoc& doc, Address address);

}  // namespace kx
