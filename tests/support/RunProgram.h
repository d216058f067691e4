#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kx::test {

struct ProgramResult {
    int exitCode = -1;  // -1 when it did not exit normally (killed after the time-out)
    std::string out;
    std::string err;
};

// Called with the output so far and the program's id whenever it wrote something (a test may
// then signal it by that id).
using ProgramWatch = std::function<void(const ProgramResult& soFar, pid_t pid)>;

// Runs a program we built with the given arguments, no standard input, capturing both outputs;
// it is killed (by its id) if it runs past the time-out.
[[nodiscard]] ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                       const ProgramWatch& watch = {});

}  // namespace kx::test
