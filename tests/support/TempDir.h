#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace kx::test {

// A directory of its own for a test's or a benchmark's files (sockets, programs), removed at
// the end. `prefix` names it under /tmp.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kx-test")
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir()
    {
        if (!path_.empty()) static_cast<void>(std::system(("rm -rf '" + path_ + "'").c_str()));
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kx::test
