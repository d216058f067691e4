#include "frame/TextExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "document/Descriptions.h"
#include "memory/MemorySource.h"
#include "tree/TreeModel.h"
#include "ui/StringTable.h"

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

ExportWriteResult Failure(const std::string& path, int step, int error)
{
    return {false, ShownPath(path) + ": " + std::string(StringOrEmpty(step)) + ": " + std::strerror(error)};
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once its symbolic links are followed (a link that names no file yet
// names the file to be made); the link itself is left in place. errno is set when it fails.
std::optional<std::string> FollowLinks(std::string path)
{
    // As the kernel gives up on a chain of links.
    constexpr int kMaxLinks = 40;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        // A path that names nothing yet (or cannot be looked at) is the one to write; the
        // steps below say what is wrong with it.
        if (lstat(path.c_str(), &st) != 0) return path;
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        path = !target.empty() && target.front() == '/' ? target : FolderOf(path) + "/" + target;
    }
    errno = ELOOP;
    return std::nullopt;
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

ExportWriteResult WriteExportFile(const std::string& chosen, std::string_view text)
{
    if (chosen.empty()) return {false, std::string(StringOrEmpty(sid::kSaveNoName))};
    // A link keeps naming the file: the new file replaces what it points to, not the link.
    const std::optional<std::string> target = FollowLinks(chosen);
    if (!target) return Failure(chosen, sid::kSaveLinkLoop, errno);
    const std::string& path = *target;
    struct stat old {};
    const bool replacing = stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) return Failure(chosen, sid::kSaveIsFolder, EISDIR);
    if (replacing) {
        // A file the user may not write is refused, not replaced behind its permissions; nor is
        // anything but a plain file (a device or a pipe) ever replaced by one.
        if (!S_ISREG(old.st_mode)) return Failure(chosen, sid::kSaveNotWritable, EINVAL);
        const int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (probe < 0) return Failure(chosen, sid::kSaveNotWritable, errno);
        static_cast<void>(close(probe));
    }

    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return Failure(chosen, sid::kSaveCannotCreate, errno);
    auto abandon = [&](int step, int error, bool open) {
        if (open) static_cast<void>(close(fd));
        unlink(temp.c_str());
        return Failure(chosen, step, error);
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
    if (fchmod(fd, mode) != 0) return abandon(sid::kSaveCannotSetMode, errno, true);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(sid::kSaveWriteFailed, errno, true);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return abandon(sid::kSaveCannotFlush, errno, true);
    if (close(fd) != 0) return abandon(sid::kSaveCannotClose, errno, false);
    if (rename(temp.c_str(), path.c_str()) != 0) return abandon(sid::kSaveCannotReplace, errno, false);
    return {true, {}};
}

}  // namespace kx
