/*
 * Opens a file of previously saved bytes and reads it with POSIX calls, turning each failure into
 * strerror text in error. Open must succeed first; until it does, Read and ReadNext report EBADF.
 * Read fills a vector in steps of kReadStep, and ReadNext fills a caller's buffer. Both share the
 * descriptor's read position.
 */
#include "dumpview/SavedBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kx {

namespace {
// Growing in 1 MiB steps means a short file read with a huge maxBytes never allocates more than
// one step beyond its data.
constexpr std::size_t kReadStep = std::size_t{1} << 20;
}  // namespace

bool SavedBytesFile::Open(const std::string& path, std::string& error)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid()) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Opening a directory read-only succeeds, so directories are caught here through fstat.
    if (S_ISDIR(info.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    // Non-blocking only for the open; the reads wait for a pipe's writer as a file read would.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // fd_ is replaced only on success, so a failed Open leaves an earlier open file in place.
    fd_ = std::move(fd);
    return true;
}

bool SavedBytesFile::Read(std::size_t maxBytes, std::vector<std::uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    if (!fd_.Valid()) {
        error = std::strerror(EBADF);
        return false;
    }
    while (bytes.size() < maxBytes) {
        const std::size_t have = bytes.size();
        const std::size_t step = std::min(kReadStep, maxBytes - have);
        bytes.resize(have + step);
        const ssize_t n = ::read(fd_.Get(), bytes.data() + have, step);
        // After an interrupted read the vector shrinks back to the bytes actually read, and the
        // read is retried.
        if (n < 0 && errno == EINTR) {
            bytes.resize(have);
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            // On an error the partial data is dropped, so a false return never comes with bytes.
            bytes.clear();
            return false;
        }
        bytes.resize(have + static_cast<std::size_t>(n));
        // A return of 0 is end of file. Otherwise the loop stops at maxBytes, which is what bounds
        // an endless device.
        if (n == 0) break;
    }
    return true;
}

bool SavedBytesFile::ReadNext(std::uint8_t* into, std::size_t count, std::size_t& got, std::string& error)
{
    got = 0;
    if (!fd_.Valid()) {
        error = std::strerror(EBADF);
        return false;
    }
    while (got < count) {
        const ssize_t n = ::read(fd_.Get(), into + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        // At end of file the loop stops early, and a got below count is how the caller sees that.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kx
