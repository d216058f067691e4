/*
 * Keeps a scan's candidates as packed runs in byte pages, and moves whole pages, zstd-compressed,
 * into a per-process file in the cache folder once the bytes held in memory pass the bound. Add
 * appends to the open run or starts a new one, then KeepWithinBound spills pages from the first
 * on. ForEachRun walks every page in order, reading spilled pages back and decompressing them.
 */
#include "snapshot/CandidateStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net/Wire.h"

namespace kx::snapshot {

namespace {

constexpr int kSpillLevel = 1;

// A process counts as gone only when kill with signal 0 fails with ESRCH; EPERM keeps its files,
// and a pid of 0 or below, as parsed from a name without digits, is never gone.
bool ProcessGone(long pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Files of earlier scans whose program ended without removing them (it was killed).
void RemoveStaleFiles(const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string lead = prefix + "-";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // strtol reads the pid that CreateScanFile put after PREFIX- and stops at the next '-':
        // "scan-1234-a1b2c3" gives 1234.
        if (name.compare(0, lead.size(), lead) != 0) continue;
        const long pid = std::strtol(name.c_str() + lead.size(), nullptr, 10);
        if (ProcessGone(pid)) static_cast<void>(::unlink((folder + "/" + name).c_str()));
    }
    ::closedir(dir);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    // Short writes continue at the advanced offset, EINTR retries, and a result of zero or less
    // fails, so the loop cannot spin.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string UserCacheFolder()
{
    // Only absolute values count; a relative or unset variable falls through, and the empty result
    // means no folder is known.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/kestrelux";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/kestrelux";
    return {};
}

bool EnsureFolder(const std::string& folder, std::string& error)
{
    if (folder.empty()) {
        error = "no cache folder (neither XDG_CACHE_HOME nor HOME is set)";
        return false;
    }
    // Creates each prefix that ends before a '/', then the whole path: "/a/b" makes "/a", then
    // "/a/b". EEXIST is accepted, so only new parts get mode 0700.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    // EEXIST also covers a plain file of that name, hence this check.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    return true;
}

UniqueFd CreateScanFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                        std::string& path, std::string& error)
{
    if (!EnsureFolder(folder, error)) return UniqueFd();
    RemoveStaleFiles(folder, prefix);
    // The pid in the name is what RemoveStaleFiles reads back; mkostemps fills the six X's and
    // leaves the suffix after them.
    path = folder + "/" + prefix + "-" + std::to_string(::getpid()) + "-XXXXXX" + suffix;
    const int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        path.clear();
    }
    return UniqueFd(fd);
}

CandidateStore::CandidateStore(std::size_t valueSize, std::uint32_t stride, StoreLimits limits)
    : valueSize_(valueSize), stride_(stride), limits_(std::move(limits))
{
    // An empty folder resolves here once; with the page floor below, valueSize 8 raises any
    // smaller pageBytes to 20.
    if (limits_.folder.empty()) limits_.folder = UserCacheFolder();
    // A page holds at least one run of one value.
    if (limits_.pageBytes < kRunHeader + valueSize_) limits_.pageBytes = kRunHeader + valueSize_;
}

CandidateStore::~CandidateStore()
{
    spill_.Reset();
    if (!spillPath_.empty()) static_cast<void>(::unlink(spillPath_.c_str()));
}

bool CandidateStore::Add(Address address, const std::uint8_t* value)
{
    Page* page = pages_.empty() || pages_.back().spilled ? nullptr : &pages_.back();
    // A run goes on only when the address is exactly one stride past the last and the value fits
    // the page; otherwise a new run starts, in a new page when header plus value do not fit.
    const bool continues = runOpen_ && address == runNext_ && page != nullptr &&
                           page->bytes.size() + valueSize_ <= limits_.pageBytes;
    if (!continues) {
        if (page == nullptr || page->bytes.size() + kRunHeader + valueSize_ > limits_.pageBytes) {
            pages_.emplace_back();
            page = &pages_.back();
            page->bytes.reserve(limits_.pageBytes);
        }
        runHeaderAt_ = page->bytes.size();
        page->bytes.resize(runHeaderAt_ + kRunHeader);
        wire::PutU64(page->bytes.data() + runHeaderAt_, address);
        runCount_ = 0;
        runOpen_ = true;
        held_ += kRunHeader;
    }
    page->bytes.insert(page->bytes.end(), value, value + valueSize_);
    held_ += valueSize_;
    // The header's count is rewritten after each value. With valueSize 4 and stride 4, adding
    // 0x1000 and 0x1004 makes one run of count 2 using 12 + 8 = 20 bytes; 0x100C then opens a
    // second run at offset 20.
    wire::PutU32(page->bytes.data() + runHeaderAt_ + 8, ++runCount_);
    runNext_ = address + stride_;
    ++count_;
    return KeepWithinBound();
}

bool CandidateStore::KeepWithinBound()
{
    // Pages go to the file from the first on, skipping spilled ones, until held_ is within the
    // bound again; the early return ends spilling.
    for (Page& page : pages_) {
        if (held_ <= limits_.memoryBound) return true;
        if (page.spilled) continue;
        // The page being filled goes too when the others are not enough; its run ends there.
        if (&page == &pages_.back()) runOpen_ = false;
        if (!Spill(page)) return false;
    }
    return true;
}

bool CandidateStore::Spill(Page& page)
{
    // The file is created at the first spill, so a store that stays within memory never writes
    // one.
    if (!spill_.Valid()) {
        spill_ = CreateScanFile(limits_.folder, "scan", "", spillPath_, error_);
        if (!spill_.Valid()) return false;
    }
    std::vector<std::uint8_t> packed(ZSTD_compressBound(page.bytes.size()));
    const std::size_t n = ZSTD_compress(packed.data(), packed.size(), page.bytes.data(), page.bytes.size(), kSpillLevel);
    if (ZSTD_isError(n)) {
        error_ = std::string("cannot compress candidates: ") + ZSTD_getErrorName(n);
        return false;
    }
    if (!WriteAll(spill_.Get(), packed.data(), n, spilledBytes_)) {
        error_ = spillPath_ + ": " + std::strerror(errno);
        return false;
    }
    // Pages are appended one after another, so spilledBytes_ is also the next page's offset.
    page.fileOffset = spilledBytes_;
    page.packedSize = static_cast<std::uint32_t>(n);
    page.rawSize = static_cast<std::uint32_t>(page.bytes.size());
    page.spilled = true;
    spilledBytes_ += n;
    held_ -= page.bytes.size();
    // Swapping with an empty vector releases the capacity too.
    std::vector<std::uint8_t>().swap(page.bytes);
    return true;
}

bool CandidateStore::ForEachRun(const RunVisitor& visit) const
{
    // For a spilled page the values pointer points into scratch_, which the next spilled page
    // overwrites, so it holds only during that visit.
    std::vector<std::uint8_t> packed;
    for (const Page& page : pages_) {
        const std::uint8_t* bytes = page.bytes.data();
        std::size_t size = page.bytes.size();
        if (page.spilled) {
            packed.resize(page.packedSize);
            scratch_.resize(page.rawSize);
            if (!ReadAll(spill_.Get(), packed.data(), packed.size(), page.fileOffset)) {
                error_ = spillPath_ + ": cannot read candidates back";
                return false;
            }
            const std::size_t n = ZSTD_decompress(scratch_.data(), scratch_.size(), packed.data(), packed.size());
            if (ZSTD_isError(n) || n != page.rawSize) {
                error_ = spillPath_ + ": candidates damaged";
                return false;
            }
            bytes = scratch_.data();
            size = n;
        }
        for (std::size_t at = 0; at + kRunHeader <= size;) {
            const Address start = wire::GetU64(bytes + at);
            const std::uint32_t count = wire::GetU32(bytes + at + 8);
            // A visitor's false ends the walk as a success.
            if (!visit(start, count, bytes + at + kRunHeader)) return true;
            at += kRunHeader + std::size_t{count} * valueSize_;
        }
    }
    return true;
}

}  // namespace kx::snapshot
