/*
 * Answers region questions one address at a time by asking the kernel about single mappings
 * through an ioctl on the open maps descriptor. Find fills one MapsLine from the kernel's record.
 * RunOf calls Find on touching mappings to learn where an object's run starts, its first
 * protection and whether it is an image. Query then hands these to the shared DescribeGap and
 * DescribeMapping.
 */
#include "platform/MapsQuery.h"

#include <limits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace kx {

namespace {

// The kernel's procmap_query record (include/uapi/linux/fs.h, Linux 6.11), written down here
// because the headers this builds against predate it. 104 bytes; the kernel takes the size
// field as its version, so a shorter, older record stays valid on newer kernels.
struct ProcmapQuery {
    std::uint64_t size;
    std::uint64_t queryFlags;  // in
    std::uint64_t queryAddr;   // in
    std::uint64_t vmaStart;    // out
    std::uint64_t vmaEnd;
    std::uint64_t vmaFlags;
    std::uint64_t vmaPageSize;
    std::uint64_t vmaOffset;
    std::uint64_t inode;
    std::uint32_t devMajor;
    std::uint32_t devMinor;
    std::uint32_t vmaNameSize;  // in: buffer size; out: name length with its NUL, 0 for none
    std::uint32_t buildIdSize;
    std::uint64_t vmaNameAddr;  // in
    std::uint64_t buildIdAddr;
};
// The kernel reads size as the record's version, so the layout must match it exactly.
static_assert(sizeof(ProcmapQuery) == 104, "the kernel's procmap_query record is 104 bytes");

constexpr std::uint64_t kVmaReadable = 0x01;
constexpr std::uint64_t kVmaWritable = 0x02;
constexpr std::uint64_t kVmaExecutable = 0x04;
constexpr std::uint64_t kVmaShared = 0x08;
constexpr std::uint64_t kCoveringOrNext = 0x10;
constexpr unsigned long kProcmapQuery = _IOWR('f', 17, ProcmapQuery);

}  // namespace

MapsQuery::Result MapsQuery::Find(Address address, bool orNext, MapsLine& line)
{
    // Once the kernel has rejected the query, every later Find returns at once.
    if (unsupported_) return Result::kUnsupported;
    char name[PATH_MAX + 64];
    ProcmapQuery q{};
    q.size = sizeof q;
    q.queryFlags = orNext ? kCoveringOrNext : 0;
    q.queryAddr = address;
    q.vmaNameAddr = reinterpret_cast<std::uintptr_t>(name);
    q.vmaNameSize = sizeof name;
    int rc = 0;
    // A signal that interrupts the ioctl retries it with the same record.
    do {
        rc = ::ioctl(fd_, kProcmapQuery, &q);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == ENOENT) return Result::kNone;
        // These errors mean the query is unknown for this descriptor, so unsupported_ is set and
        // stays set.
        if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) {
            unsupported_ = true;
            return Result::kUnsupported;
        }
        return Result::kFailed;
    }
    line.start = q.vmaStart;
    line.end = q.vmaEnd;
    line.read = (q.vmaFlags & kVmaReadable) != 0;
    line.write = (q.vmaFlags & kVmaWritable) != 0;
    line.execute = (q.vmaFlags & kVmaExecutable) != 0;
    line.shared = (q.vmaFlags & kVmaShared) != 0;
    line.offset = q.vmaOffset;
    line.devMajor = q.devMajor;
    line.devMinor = q.devMinor;
    line.inode = q.inode;
    // vmaNameSize comes back as the name's length with its NUL, capped here at the buffer, so
    // strnlen never reads past it; for example "/usr/lib/libc.so" returns 17 and gives a length of
    // 16.
    const std::size_t length =
        q.vmaNameSize > 0 ? ::strnlen(name, std::min<std::size_t>(q.vmaNameSize, sizeof name)) : 0;
    line.path.assign(name, length);
    return Result::kFound;
}

MapsQuery::Result MapsQuery::RunOf(const MapsLine& line, MappingRun& run)
{
    bool image = line.IsVdso() || (line.IsFile() && line.execute);
    MapsLine first = line;
    MapsLine other;
    int steps = 0;
    // Walks down from the byte just below first.start; SameObject stops the walk at a gap, at
    // another object, or when first has offset 0, the header that a file load begins with.
    while (first.start > 0) {
        // steps is shared by both walks, so together they make at most kMaxRunSteps Finds before
        // kTooFar.
        if (++steps > kMaxRunSteps) return Result::kTooFar;
        const Result r = Find(first.start - 1, false, other);
        if (r == Result::kNone) break;
        if (r != Result::kFound) return r;
        if (!SameObject(other, first)) break;
        image = image || (other.IsFile() && other.execute);
        first = std::move(other);
    }
    // A file's executable mapping may lie above: a library's header comes first.
    if (!image && line.IsFile()) {
        MapsLine last = line;
        for (;;) {
            if (++steps > kMaxRunSteps) return Result::kTooFar;
            const Result r = Find(last.end, false, other);
            if (r == Result::kNone) break;
            if (r != Result::kFound) return r;
            if (!SameObject(last, other)) break;
            // For example, a query on a library's read-only header finds nothing below it (offset
            // 0), then meets the r-x text above and marks the run an image.
            if (other.execute) {
                image = true;
                break;
            }
            last = std::move(other);
        }
    }
    run.start = first.start;
    run.firstProtect = ProtectOf(first);
    run.image = image;
    return Result::kFound;
}

MapsQuery::Result MapsQuery::Query(Address address, RegionInfo& info)
{
    MapsLine line;
    Result r = Find(address, true, line);
    // With no mapping at or above address, or only one past the top of user space, the gap runs to
    // the top.
    if (r == Result::kNone || (r == Result::kFound && line.start >= kUserSpaceTop)) {
        DescribeGap(address, kUserSpaceTop, info);
        return Result::kFound;
    }
    if (r != Result::kFound) return r;
    // With orNext, Find may return the next mapping above; address then lies in the gap below it.
    if (line.start > address) {
        DescribeGap(address, line.start, info);
        return Result::kFound;
    }
    MappingRun run;
    r = RunOf(line, run);
    if (r != Result::kFound) return r;
    DescribeMapping(line, run, address, info);
    return Result::kFound;
}

}  // namespace kx
