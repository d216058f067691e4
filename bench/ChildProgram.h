#pragma once

// A program the benchmarks run as a user does: its standard output on a given descriptor,
// standard input and error on /dev/null, its time and peak memory taken from wait4.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace kx::bench {

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long maxRssKiB = 0;
};

inline ChildRun RunChild(const std::vector<std::string>& args, int outFd, bool expectSuccess = true)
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
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = Seconds(t0, Clock::now());
    run.maxRssKiB = usage.ru_maxrss;
    run.ok = !expectSuccess || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return run;
}

}  // namespace kx::bench
