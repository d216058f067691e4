/*
 * Starts a program with its standard input and output both on one end of a Unix socket pair, and
 * hands back the other end, non-blocking, with the child's pid. Ending it waits for the child to
 * exit on its own, then sends SIGTERM, then SIGKILL.
 */
#include "platform/SpawnedPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace kx {

namespace {
constexpr auto kReapStep = std::chrono::milliseconds(10);

// The child's exit status once it has ended within `most`; nullopt-like -2 when still running.
int WaitFor(pid_t pid, std::chrono::milliseconds most)
{
    // Polls with WNOHANG every kReapStep until the deadline. A child ended by a signal and a
    // failed waitpid both come back as -1, so -2 is the only still-running answer.
    const auto until = std::chrono::steady_clock::now() + most;
    while (true) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0) return -1;
        if (std::chrono::steady_clock::now() >= until) return -2;
        std::this_thread::sleep_for(kReapStep);
    }
}
}  // namespace

bool SpawnPeer(const std::vector<std::string>& argv, SpawnedPeer& peer, std::string& error)
{
    if (argv.empty()) {
        error = "no program";
        return false;
    }
    int ends[2] = {-1, -1};
    // Both ends are close-on-exec, so the child receives only the copies the dup2 actions make,
    // not the raw pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    std::vector<char*> args;
    // posix_spawnp takes non-const pointers. The strings of argv outlive the call, and the list
    // must end in a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        error = "cannot prepare the start";
        return false;
    }
    // dup2 clears close-on-exec on the copies.
    static_cast<void>(posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDIN_FILENO));
    // Our copy of `theirs` closes when this function returns, which leaves the child the only
    // holder of that end, so its exit shows on `ours` as end of stream.
    static_cast<void>(posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDOUT_FILENO));
    pid_t pid = -1;
    // posix_spawnp returns the error number itself rather than setting errno, which is why
    // strerror takes `spawned`.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    static_cast<void>(posix_spawn_file_actions_destroy(&actions));
    if (spawned != 0) {
        error = "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    const int flags = ::fcntl(ours.Get(), F_GETFL);
    // Only our end becomes non-blocking; the child's end is a separate socket and stays blocking.
    static_cast<void>(::fcntl(ours.Get(), F_SETFL, flags | O_NONBLOCK));
    peer.pid = pid;
    peer.socket = std::move(ours);
    return true;
}

int EndSpawnedPeer(pid_t pid, std::chrono::milliseconds grace)
{
    if (pid <= 0) return -1;
    // With a grace of 500 ms the child gets up to 500 ms on its own and up to 500 ms more after
    // SIGTERM before SIGKILL.
    int status = WaitFor(pid, grace);
    if (status != -2) return status;
    static_cast<void>(::kill(pid, SIGTERM));
    status = WaitFor(pid, grace);
    if (status != -2) return status;
    static_cast<void>(::kill(pid, SIGKILL));
    // The blocking wait reaps the killed child so it does not linger as a zombie.
    static_cast<void>(::waitpid(pid, &status, 0));
    return -1;
}

}  // namespace kx
