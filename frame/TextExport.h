#pragma once

#include <string>
#include <string_view>

#include "memory/Records.h"

namespace kx {

class MemorySource;
struct TreeModel;

// The save dialog's filter (Qt's form of the two classic entries) and default suffix.
inline constexpr std::string_view kExportFilter = "Text file (*.txt);;All Files (*.*)";
inline constexpr std::string_view kExportSuffix = "txt";
inline constexpr std::string_view kExportLineEnd = "\r\n";
inline constexpr std::string_view kExportIndent = "    ";
// The group node that holds the memory outside every module at the classic first user address.
inline constexpr Address kClassicGroupAddress = 0x10000;

// The memory map the tree shows, as the export file's bytes: the header with timeStamp, the
// caption, then each top-level node's line and, indented under it, the lines of its children
// that are current regions. Lines are fetched afresh from source by the nodes' addresses; names
// are written as the bytes the source holds.
[[nodiscard]] std::string BuildExportText(const TreeModel& tree, std::string_view caption, const MemorySource& source,
                                          std::string_view timeStamp);

struct ExportWriteResult {
    bool ok = false;
    std::string error;  // one line with the path and the reason when !ok
};

// Writes text to path through a temporary file beside it that replaces path only once every
// byte is on disk, so a failed save leaves any earlier file as it was and no partial file behind.
// A symbolic link is followed: the file it names is replaced and the link stays. An existing file
// the user could not open for writing (or one that is no plain file) is refused, not replaced.
[[nodiscard]] ExportWriteResult WriteExportFile(const std::string& path, std::string_view text);

}  // namespace kx
