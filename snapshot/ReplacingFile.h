#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/UniqueFd.h"

namespace kx {

// A file written beside its target and renamed over it only when complete, so a failed or
// cancelled write leaves any earlier file as it was and nothing half-written under the name.
// A target that is a symbolic link is resolved first (the link stays a link); a target the user
// could not open for writing, or that is no regular file, is refused rather than replaced.
class ReplacingFile {
public:
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Abandons the file unless it was committed.
    ~ReplacingFile();

    // Creates the temporary file beside the resolved target; nullptr with a one-line reason.
    [[nodiscard]] static std::unique_ptr<ReplacingFile> Create(const std::string& path, std::string& error);

    // Appends bytes; false (with Error()) when the write fails.
    [[nodiscard]] bool Write(std::span<const std::uint8_t> bytes);
    // Flushes, gives the file its permissions and renames it over the target; false with Error().
    [[nodiscard]] bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Abandon();

    [[nodiscard]] std::uint64_t Written() const { return written_; }
    // The path the file replaces (links resolved).
    [[nodiscard]] const std::string& Target() const { return target_; }
    [[nodiscard]] const std::string& TempPath() const { return temp_; }
    [[nodiscard]] const std::string& Error() const { return error_; }

private:
    ReplacingFile() = default;
    bool Failed(const char* step, int error);

    UniqueFd fd_;
    std::string target_;
    std::string temp_;
    unsigned mode_ = 0;
    std::uint64_t written_ = 0;
    bool committed_ = false;
    std::string error_;
};

// The path a name finally refers to: symbolic links followed (at most 40 of them), a relative
// link taken from its own folder; the last name may not exist yet. Empty with an error for a
// loop or an unreadable link.
[[nodiscard]] std::string ResolveLinks(const std::string& path, std::string& error);

}  // namespace kx
