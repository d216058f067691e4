#pragma once

// A program the benchmarks run as a user does: its standard output on a given descriptor,
// standard input and error on /dev/null, its time from spawn to exit and its peak memory.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace kx::bench {

// A run is timed or has its peak memory followed, never both: following the memory wakes this
// process every half millisecond, and on a small machine that takes time from the program.
enum class Measure { Time, PeakMemory };

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
};

// The program's own high-water mark. wait4's ru_maxrss cannot say it: the spawn shares this
// process's memory until the exec, so the child's figure is never below this process's size.
inline long HighWaterKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

inline ChildRun RunChild(const std::vector<std::string>& args, int outFd, bool expectSuccess = true,
                         Measure measure = Measure::Time)
{
    ChildRun run;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return run;
    static_cast<void>(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    static_cast<void>(posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO));
    static_cast<void>(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    pid_t pid = -1;
    const auto t0 = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    static_cast<void>(posix_spawn_file_actions_destroy(&actions));
    if (spawned != 0) return run;
    // The mark only grows, and it is gone with the exit: it is looked at until then.
    int status = 0;
    pid_t ended = 0;
    if (measure == Measure::Time) {
        while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    } else {
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0) {
            run.maxRssKiB = std::max(run.maxRssKiB, HighWaterKiB(pid));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    if (ended != pid) return run;
    run.seconds = Seconds(t0, Clock::now());
    run.ok = !expectSuccess || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return run;
}

// The program's peak memory in MiB, from a run of its own that is not timed.
inline double PeakMiB(const std::vector<std::string>& args, int outFd)
{
    return static_cast<double>(RunChild(args, outFd, true, Measure::PeakMemory).maxRssKiB) / 1024.0;
}

}  // namespace kx::bench
