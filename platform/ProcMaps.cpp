/*
 * Parses the text of /proc/PID/maps into MapsLine records and turns them into region descriptions.
 * MemoryLayout sorts the lines and groups touching mappings of one object into runs, each line
 * keeping the index of its run. Runs that hold executable file pages or the vdso become images,
 * and consecutive image lines become modules. Query, Holding and MappedFileName all go through
 * Locate, which first tries the index of the previous answer before a binary search.
 */
#include "platform/ProcMaps.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UniqueFd.h"

namespace kx {

namespace {

// Deleted matches this only at the very end of the path, and only if something comes before it.
constexpr std::string_view kDeletedSuffix = " (deleted)";
// An anonymous mapping's line is about 50 characters; reserving by it spares the copy of a regrow.
constexpr std::size_t kShortestLikelyLine = 48;

// Hand-written field readers: the maps text of a process with thousands of mappings is parsed
// on every open, so no streams and no allocation per field.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Stops at the first non-hex character without consuming it; it fails on no digits or on a
    // 17th digit, which would not fit in 64 bits.
    [[nodiscard]] bool Hex(std::uint64_t& value)
    {
        value = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            unsigned d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<unsigned>(c - 'A' + 10);
            } else {
                break;
            }
            if (++digits > 16) return false;
            value = (value << 4) | d;
            ++pos_;
        }
        return digits != 0;
    }
    [[nodiscard]] bool Decimal(std::uint64_t& value)
    {
        value = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Checks value * 10 + d <= UINT64_MAX before computing it, so the result cannot wrap.
            if (value > (UINT64_MAX - d) / 10) return false;
            value = value * 10 + d;
            ++digits;
            ++pos_;
        }
        return digits != 0;
    }
    [[nodiscard]] bool Expect(char c)
    {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // One of two characters; true when it was the first.
    [[nodiscard]] bool Flag(char set, char unset, bool& value)
    {
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_++];
        value = c == set;
        return c == set || c == unset;
    }
    void SkipSpaces()
    {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }
    [[nodiscard]] std::string_view Rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

bool MapsLine::Deleted() const
{
    return path.size() > kDeletedSuffix.size() &&
           std::string_view(path).substr(path.size() - kDeletedSuffix.size()) == kDeletedSuffix;
}

// Reads only "start-end " from a line, for callers that need only the range.
bool ParseMapsRange(std::string_view line, Address& start, Address& end)
{
    Cursor c(line);
    return c.Hex(start) && c.Expect('-') && c.Hex(end) && c.Expect(' ');
}

// For example, "7f00-7f10 r-xp 00001000 08:01 1234  /lib/x.so" gives start 0x7f00, end 0x7f10,
// read and execute, private, offset 0x1000, device 8:1, inode 1234 and path "/lib/x.so". On any
// failure out is left untouched.
bool ParseMapsLine(std::string_view line, MapsLine& out)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Cursor c(line);
    MapsLine m;
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    if (!c.Hex(m.start) || !c.Expect('-') || !c.Hex(m.end) || !c.Expect(' ')) return false;
    if (!c.Flag('r', '-', m.read) || !c.Flag('w', '-', m.write) || !c.Flag('x', '-', m.execute) ||
        !c.Flag('s', 'p', m.shared) || !c.Expect(' ')) {
        return false;
    }
    if (!c.Hex(m.offset) || !c.Expect(' ') || !c.Hex(major) || !c.Expect(':') || !c.Hex(minor) || !c.Expect(' ') ||
        !c.Decimal(m.inode)) {
        return false;
    }
    // An empty or reversed range, or a device number above 32 bits, rejects the line.
    if (m.end <= m.start || major > UINT32_MAX || minor > UINT32_MAX) return false;
    m.devMajor = static_cast<std::uint32_t>(major);
    m.devMinor = static_cast<std::uint32_t>(minor);
    const std::string_view rest = c.Rest();
    if (!rest.empty()) {
        if (rest.front() != ' ') return false;  // the inode must end its field
        c.SkipSpaces();
        // The path runs to the end of the line; spaces inside (and at the end) are part of it.
        m.path.assign(c.Rest());
    }
    out = std::move(m);
    return true;
}

// Lines that fail to parse are dropped, and a last line without a newline is still read.
std::vector<MapsLine> ParseMaps(std::string_view text)
{
    std::vector<MapsLine> lines;
    lines.reserve(text.size() / kShortestLikelyLine + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const std::size_t end =
            nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        MapsLine m;
        if (ParseMapsLine(text.substr(pos, end - pos), m)) lines.push_back(std::move(m));
        // Steps past the newline; when end is text.size() this leaves the loop.
        pos = end + 1;
    }
    return lines;
}

// Reads until read returns 0 rather than trusting a size, doubling the buffer each time it fills
// (64 KiB, then 128 KiB, and so on). On an error text is left empty.
bool ReadProcFile(const char* path, std::string& text)
{
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    std::size_t length = 0;
    text.resize(64 * 1024);
    for (;;) {
        if (length == text.size()) text.resize(text.size() * 2);
        const ssize_t n = ::read(fd.Get(), text.data() + length, text.size() - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            text.clear();
            return false;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    text.resize(length);
    return true;
}

bool ReadProcMaps(ProcessId pid, std::string& text)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/maps", pid);
    return ReadProcFile(path, text);
}

std::string ReadExeLink(ProcessId pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
    char target[PATH_MAX + 1];
    // readlink writes no NUL and stops at PATH_MAX bytes, so a longer target comes back cut short.
    // An error gives an empty string.
    const ssize_t n = ::readlink(path, target, PATH_MAX);
    if (n <= 0) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

std::string_view BaseName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// For example, a private writable file mapping ("rw-p" with a path) gives kWriteCopy, while the
// same flags on an anonymous or shared mapping give kReadWrite. "--xp" gives kExecute.
std::uint32_t ProtectOf(const MapsLine& m)
{
    // Write-only pages cannot exist on x86; treat them as read-write.
    const bool readable = m.read || m.write;
    const bool privateFile = m.IsFile() && !m.shared;
    if (m.execute) {
        if (m.write) return privateFile ? region::kExecuteWriteCopy : region::kExecuteReadWrite;
        return readable ? region::kExecuteRead : region::kExecute;
    }
    if (m.write) return privateFile ? region::kWriteCopy : region::kReadWrite;
    return readable ? region::kReadOnly : region::kNoAccess;
}

// a must end exactly where b starts. Anonymous mappings join only when their paths are equal,
// including both empty.
bool SameObject(const MapsLine& a, const MapsLine& b)
{
    if (a.end != b.start) return false;
    if (a.IsFile() != b.IsFile()) return false;
    // Each load of an ELF file maps its header (offset 0) first, so a mapping of offset 0 starts
    // an object of its own, even right after another view of the same file.
    if (a.IsFile()) return a.inode == b.inode && a.devMajor == b.devMajor && a.devMinor == b.devMinor && b.offset != 0;
    return a.path == b.path;
}

// For example, with kPageSize 0x1000, address 0x7f001234 in a line ending at 0x7f004000 gives
// baseAddress 0x7f001000 and regionSize 0x3000. The allocation fields come from the run, not the
// line.
void DescribeMapping(const MapsLine& line, const MappingRun& run, Address address, RegionInfo& info)
{
    const Address page = address & ~(kPageSize - 1);
    info.baseAddress = page;
    info.regionStart = line.start;
    info.allocationBase = run.start;
    info.allocationProtect = run.firstProtect;
    info.regionSize = line.end - page;
    info.protect = ProtectOf(line);
    // An image run is described as committed image memory whatever this line's own protection is.
    if (run.image) {
        info.type = region::kTypeImage;
        info.state = region::kStateCommit;
        return;
    }
    info.type = line.IsFile() ? region::kTypeMapped : region::kTypePrivate;
    // An anonymous mapping without access is address space set aside, not memory.
    const bool noAccess = !line.read && !line.write && !line.execute;
    info.state = !line.IsFile() && noAccess ? region::kStateReserve : region::kStateCommit;
}

// The gap starts at address's page and runs to next, clamped to the top of user space. The other
// fields of info are reset.
void DescribeGap(Address address, Address next, RegionInfo& info)
{
    const Address page = address & ~(kPageSize - 1);
    info = RegionInfo{};
    info.baseAddress = page;
    info.regionStart = page;
    info.regionSize = std::min(next, kUserSpaceTop) - page;
    info.state = region::kStateFree;
    info.protect = region::kNoAccess;
}

std::string_view MappedFileNameOf(const MapsLine& line)
{
    return line.IsFile() ? std::string_view(line.path) : std::string_view();
}

// Runs and modules are built in address order, so modules_ is sorted by start, which FindModule's
// binary search relies on.
MemoryLayout::MemoryLayout(std::vector<MapsLine> lines)
{
    // Above the top of user space there is only [vsyscall]; no walk reaches it.
    std::erase_if(lines, [](const MapsLine& m) { return m.start >= kUserSpaceTop; });
    // stable_sort keeps the parse order of lines that share a start.
    if (!std::is_sorted(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.start < b.start; })) {
        std::stable_sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.start < b.start; });
    }
    // The lines stay where the parse put them; each gets the index of its run beside it.
    lines_ = std::move(lines);
    runOf_.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const MapsLine& m = lines_[i];
        // A new run starts at the first line and at each line that does not continue its
        // predecessor's object. The vdso marks its run as an image from the start.
        if (i == 0 || !SameObject(lines_[i - 1], m)) runs_.push_back({m.start, ProtectOf(m), m.IsVdso()});
        MappingRun& run = runs_.back();
        run.image = run.image || (m.IsFile() && m.execute);
        runOf_.push_back(static_cast<std::uint32_t>(runs_.size() - 1));
    }
    // Each line of an image run widens the module that starts at the run's start. The module keeps
    // the path of the run's first line.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const MappingRun& run = runs_[runOf_[i]];
        if (!run.image) continue;
        if (modules_.empty() || modules_.back().start != run.start) {
            modules_.push_back({run.start, run.start, lines_[i].path});
        }
        modules_.back().end = lines_[i].end;
    }
}

// Returns the index of the mapping holding address, or of the first mapping above it, or
// lines_.size() when none lies above. For example, walking addresses upward line by line is
// answered by the hint without a search.
std::size_t MemoryLayout::Locate(Address address) const
{
    // The hint answers when address lies in mapping hint_ or hint_ + 1, or in the gap before one.
    for (std::size_t i = hint_; i < lines_.size() && i <= hint_ + 1; ++i) {
        const bool afterPrevious = i == 0 || address >= lines_[i - 1].end;
        if (afterPrevious && address < lines_[i].end) {
            hint_ = i;
            return i;
        }
    }
    // Finds the first line starting above address, then steps back one if the line before it still
    // holds address.
    auto it = std::upper_bound(lines_.begin(), lines_.end(), address,
                               [](Address a, const MapsLine& m) { return a < m.start; });
    if (it != lines_.begin() && address < std::prev(it)->end) --it;
    const auto found = static_cast<std::size_t>(it - lines_.begin());
    // The hint is only moved to a real line, so it never points past the end.
    if (found < lines_.size()) hint_ = found;
    return found;
}

// The only false answer is for an address at or above the top of user space; a gap is still an
// answer.
bool MemoryLayout::Query(Address address, RegionInfo& info) const
{
    if (address >= kUserSpaceTop) return false;
    const std::size_t i = Locate(address);
    if (i < lines_.size() && lines_[i].start <= address) {
        DescribeMapping(lines_[i], runs_[runOf_[i]], address, info);
        return true;
    }
    DescribeGap(address, i < lines_.size() ? lines_[i].start : kUserSpaceTop, info);
    return true;
}

const MapsLine* MemoryLayout::Holding(Address address) const
{
    const std::size_t i = Locate(address);
    if (i >= lines_.size() || lines_[i].start > address) return nullptr;
    return &lines_[i];
}

std::string_view MemoryLayout::MappedFileName(Address address) const
{
    const MapsLine* line = Holding(address);
    return line != nullptr ? MappedFileNameOf(*line) : std::string_view();
}

// Matches only a module that starts exactly at start, not one that merely contains it.
const MapsModule* MemoryLayout::FindModule(Address start) const
{
    auto it = std::lower_bound(modules_.begin(), modules_.end(), start,
                               [](const MapsModule& m, Address a) { return m.start < a; });
    return it != modules_.end() && it->start == start ? &*it : nullptr;
}

// Puts the first module whose path equals exePath in front, then all the others in address order.
// An empty exePath, or no module with that path, leaves the order as it is.
std::vector<const MapsModule*> MemoryLayout::ModulesExecutableFirst(std::string_view exePath) const
{
    std::vector<const MapsModule*> ordered;
    ordered.reserve(modules_.size());
    const MapsModule* exe = nullptr;
    if (!exePath.empty()) {
        for (const MapsModule& m : modules_) {
            if (m.path == exePath) {
                exe = &m;
                break;
            }
        }
    }
    if (exe != nullptr) ordered.push_back(exe);
    for (const MapsModule& m : modules_) {
        if (&m != exe) ordered.push_back(&m);
    }
    return ordered;
}

}  // namespace kx
