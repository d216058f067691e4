/*
 * Turns the kernel's detail of a mapping into property rows of name and text. The first three rows
 * always appear; the five memory figures follow only when the detail carries them.
 * RegionDetailRows fetches the detail at a region's start, asking with figures first and without
 * them second, and returns no rows unless the mapping found begins exactly there.
 */
#include "detail/DetailRows.h"

#include <cinttypes>
#include <cstdio>

#include "detail/MappingDetailSource.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"

namespace kx {

namespace {

std::string KiB(std::uint64_t value)
{
    return std::to_string(value) + " KiB";
}

}  // namespace

std::vector<DetailRow> MappingDetailRows(const MappingDetail& d)
{
    std::vector<DetailRow> rows;
    // Eight is the largest count this function yields: three fact rows plus five figure rows.
    rows.reserve(kMappingDetailRowCount);
    rows.emplace_back("Permissions", d.Permissions());
    rows.emplace_back("Offset", FormatAddress(d.offset, 8));
    rows.emplace_back("Device:Inode", d.Device() + " " + std::to_string(d.inode));
    if (d.figures) {
        rows.emplace_back("Rss", KiB(d.figures->rss));
        rows.emplace_back("Pss", KiB(d.figures->pss));
        rows.emplace_back("Private_Dirty", KiB(d.figures->privateDirty));
        rows.emplace_back("Shared_Dirty", KiB(d.figures->sharedDirty));
        rows.emplace_back("Swap", KiB(d.figures->swap));
    }
    return rows;
}

std::vector<DetailRow> RegionDetailRows(CKestreluxDoc& doc, Address address)
{
    MappingDetail detail;
    DetailAnswer answer = FetchMappingDetail(doc, address, true, detail);
    // Figures the kernel will not give (smaps needs the owner's rights) leave the mapping's facts.
    if (answer == DetailAnswer::kNone) answer = FetchMappingDetail(doc, address, false, detail);
    // A mapping that starts elsewhere is not the region's, so its facts are not shown.
    if (answer != DetailAnswer::kFound || detail.start != address) return {};
    return MappingDetailRows(detail);
}

}  // namespace kx
