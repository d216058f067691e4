#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kx::test {

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not exit normally (killed after the time-out)
    std::string out;
    std::string err;
};

// Runs a program we built with the given arguments, no standard input, capturing both outputs;
// it is killed (by its id) if it runs past the time-out.
[[nodiscard]] ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kx::test
