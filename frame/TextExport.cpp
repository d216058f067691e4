#include "frame/TextExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "document/Descriptions.h"
#include "memory/MemorySource.h"
#include "tree/TreeModel.h"

namespace kx {

namespace {

// A path as one line of an error: control bytes escaped, a long path cut from the front so the
// file name stays.
std::string ShownPath(std::string_view path)
{
    constexpr std::size_t kMaxShown = 160;
    std::string shown;
    if (path.size() > kMaxShown) {
        shown = "...";
        path.remove_prefix(path.size() - kMaxShown);
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char kDigits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kDigits[byte >> 4];
            shown += kDigits[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

ExportWriteResult Failure(const std::string& path, const char* step, int error)
{
    return {false, ShownPath(path) + ": " + step + ": " + std::strerror(error)};
}

// The first entry, in list order, of each start: what the document's lookups find. One pass
// instead of a scan per node, for maps of tens of thousands of regions.
template <typename Entry, typename StartOf>
std::unordered_map<Address, const Entry*> FirstByStart(const std::vector<Entry>& entries, StartOf startOf)
{
    std::unordered_map<Address, const Entry*> index;
    index.reserve(entries.size());
    for (const Entry& entry : entries) index.emplace(startOf(entry), &entry);
    return index;
}

void AppendLine(std::string& out, std::string_view indent, std::string_view line)
{
    out += indent;
    out += line;
    out += kExportLineEnd;
}

}  // namespace

std::string BuildExportText(const TreeModel& tree, std::string_view caption, const MemorySource& source,
                            std::string_view timeStamp)
{
    std::string out;
    AppendLine(out, {}, std::string("Kestrelux Save File [") + std::string(timeStamp) + "]");
    AppendLine(out, {}, std::string("Process:") + std::string(caption));
    AppendLine(out, {}, {});

    const int digits = source.AddressDigits();
    const auto modules = FirstByStart(source.modules, [](const ModuleEntry& m) { return m.start; });
    const auto regions = FirstByStart(source.regions, [](const RegionEntry& r) { return r.baseAddress; });
    std::string line;
    // The node list is in display order, every node right after its parent and earlier
    // siblings, so one pass meets each top-level node and then its children.
    for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
        const TreeNode& node = tree.nodes[i];
        if (node.parent == 0) {
            if (const auto module = modules.find(node.address); module != modules.end()) {
                FormatModuleLine(*module->second, line, digits);
            } else if (node.kind == TreeNodeKind::Group) {
                // A group never captioned (no region outside the modules) shows nothing in the
                // tree and writes nothing; the module lines still follow.
                if (node.text.empty()) continue;
                line = FormatAddress(node.address, digits);
            } else {
                // A module gone since the last walk: its line as the tree shows it.
                line = node.text;
            }
            AppendLine(out, {}, line);
            continue;
        }
        if (node.parent < 0 || tree.nodes[static_cast<std::size_t>(node.parent)].parent != 0) continue;
        // Gone regions (and any address that starts no current region) write no line.
        const auto region = regions.find(node.address);
        if (region == regions.end()) continue;
        FormatRegionLine(*region->second, line, digits);
        AppendLine(out, kExportIndent, line);
    }
    return out;
}

ExportWriteResult WriteExportFile(const std::string& path, std::string_view text)
{
    if (path.empty()) return {false, "no file name"};
    struct stat old {};
    const bool replacing = stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) return Failure(path, "cannot replace", EISDIR);

    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return Failure(path, "cannot create a file in its folder", errno);
    auto abandon = [&](const char* step, int error, bool open) {
        if (open) static_cast<void>(close(fd));
        unlink(temp.c_str());
        return Failure(path, step, error);
    };
    // The new file gets the old one's permissions, or those of any new file.
    mode_t mode = 0666;
    if (replacing) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    if (fchmod(fd, mode) != 0) return abandon("cannot set permissions", errno, true);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write failed", errno, true);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return abandon("cannot flush", errno, true);
    if (close(fd) != 0) return abandon("cannot close", errno, false);
    if (rename(temp.c_str(), path.c_str()) != 0) return abandon("cannot replace", errno, false);
    return {true, {}};
}

}  // namespace kx
