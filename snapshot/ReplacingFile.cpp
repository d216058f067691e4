/*
 * Replaces a file whole. Create resolves links, checks the target and opens a hidden temporary
 * file beside it; Write appends to it, and Commit sets the mode, flushes and renames it over the
 * target. A failure, or destruction before Commit, removes the temporary file and leaves the
 * target untouched.
 */
#include "snapshot/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx {

namespace {

constexpr int kMaxLinks = 40;

std::string Folder(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "name" gives ".", "/name" gives "/", "a/b/c" gives "a/b".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ResolveLinks(const std::string& path, std::string& error)
{
    std::string current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        // A path that is not a link, or does not exist yet, is returned as it stands, so a new
        // file can be made through a link.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // One byte beyond the link's size shows whether readlink truncated; a reported size of 0
        // gets 4096.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = "cannot read the link " + current + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's folder: "/home/u/cfg" to "real/cfg" gives
        // "/home/u/real/cfg".
        current = (!target.empty() && target[0] == '/') ? target : Folder(current) + "/" + target;
    }
    error = "too many links from " + path;
    return {};
}

ReplacingFile::~ReplacingFile()
{
    if (!committed_) Abandon();
}

std::unique_ptr<ReplacingFile> ReplacingFile::Create(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = "no file name";
        return nullptr;
    }
    std::unique_ptr<ReplacingFile> file(new ReplacingFile());
    file->target_ = ResolveLinks(path, error);
    if (file->target_.empty()) return nullptr;
    const std::string& target = file->target_;
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) {
            error = target + ": not a regular file; it is not replaced";
            return nullptr;
        }
        // The user's right to write the file itself, not only its folder: a read-only file is
        // refused, not replaced behind its back.
        if (access(target.c_str(), W_OK) != 0) {
            error = target + ": " + std::strerror(errno) + "; it is not replaced";
            return nullptr;
        }
        file->mode_ = old.st_mode & 07777;
    } else if (errno != ENOENT) {
        error = target + ": " + std::strerror(errno);
        return nullptr;
    } else {
        // umask can only be read by setting it, so it is restored at once; a mask of 022 gives
        // 0644.
        const mode_t mask = umask(0);
        umask(mask);
        file->mode_ = 0666 & ~mask;
    }
    // The temporary file sits in the target's folder, so the rename stays on one file system:
    // "/d/x.conf" gets "/d/.x.conf.XXXXXX".
    std::string temp = Folder(target) + "/." + BaseName(target) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = target + ": cannot create a file in its folder: " + std::strerror(errno);
        return nullptr;
    }
    file->fd_.Reset(fd);
    file->temp_ = std::move(temp);
    return file;
}

bool ReplacingFile::Failed(const char* step, int error)
{
    error_ = target_ + ": " + step + ": " + std::strerror(error);
    // The closed descriptor makes later Write and Commit calls return false.
    Abandon();
    return false;
}

bool ReplacingFile::Write(std::span<const std::uint8_t> bytes)
{
    if (!fd_.Valid()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed("write failed", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += bytes.size();
    return true;
}

bool ReplacingFile::Commit()
{
    if (!fd_.Valid()) return false;
    // mkostemp creates the file as 0600, so the kept mode is applied before the rename.
    if (fchmod(fd_.Get(), static_cast<mode_t>(mode_)) != 0) return Failed("cannot set its permissions", errno);
    if (fsync(fd_.Get()) != 0) return Failed("cannot flush", errno);
    // Flushed above, so the close has nothing left to report.
    fd_.Reset();
    // The rename swaps in the new file in one step: readers see the old contents or the new, never
    // a mix.
    if (rename(temp_.c_str(), target_.c_str()) != 0) return Failed("cannot replace", errno);
    committed_ = true;
    return true;
}

void ReplacingFile::Abandon()
{
    fd_.Reset();
    // Clearing temp_ makes a second Abandon do nothing.
    if (!temp_.empty() && !committed_) static_cast<void>(unlink(temp_.c_str()));
    temp_.clear();
}

}  // namespace kx
