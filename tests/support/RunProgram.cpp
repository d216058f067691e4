/*
 * Runs a program with standard input taken from /dev/null and collects its standard output and
 * standard error through two pipes until both reach end of file or the time-out passes, in which
 * case the child is sent SIGKILL. Output is read with poll and appended into a ProgramResult, and
 * after each chunk the optional watch gets the result so far and the child's id. The child is
 * always reaped before returning, and exitCode is set only for a normal exit that was not caused
 * by the kill.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

// The child gets this process's environment unchanged.
extern char** environ;

namespace kx::test {

namespace {

// Closes each end still open and sets it to -1, so calling it again on the same pipe does nothing.
void ClosePipe(std::array<int, 2>& p)
{
    for (int& fd : p) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout, const ProgramWatch& watch)
{
    std::array<int, 2> outPipe{-1, -1};
    std::array<int, 2> errPipe{-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the child, except the copies made by dup2 onto 1 and 2,
    // which do not carry the flag.
    if (pipe2(outPipe.data(), O_CLOEXEC) != 0 || pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        ClosePipe(outPipe);
        ClosePipe(errPipe);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    // argvStore owns the strings that argv points into, so it must outlive posix_spawn; argv[0] is
    // the path itself.
    std::vector<std::string> argvStore;
    argvStore.push_back(path);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed, or read would never see end of file and every run
    // would last until the time-out.
    close(outPipe[1]);
    close(errPipe[1]);
    outPipe[1] = errPipe[1] = -1;
    if (spawned != 0) {
        ClosePipe(outPipe);
        ClosePipe(errPipe);
        throw std::runtime_error("cannot start " + path);
    }

    ProgramResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    // Count of streams not yet at end of file; each is taken out of polling by setting its fd to
    // -1, which poll ignores.
    int open = 2;
    bool killed = false;
    char buffer[65536];
    while (open > 0) {
        // Truncation to whole milliseconds means less than 1 ms remaining counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0) {
            // An interrupted poll retries with the remaining time worked out again.
            if (errno == EINTR) continue;
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                if (watch) watch(result, pid);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ClosePipe(outPipe);
    ClosePipe(errPipe);
    int status = 0;
    // Reaps the child even after SIGKILL, so no zombie is left behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace kx::test
