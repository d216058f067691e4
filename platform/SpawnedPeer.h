#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace kx {

// A program started with its standard input and output on one end of a socket pair (ssh
// carrying a link): the other end is ours. Its standard error stays ours too, so what it says
// reaches the user. `argv[0]` is looked up on PATH.
struct SpawnedPeer {
    pid_t pid = -1;
    UniqueFd socket;  // non-blocking
};
[[nodiscard]] bool SpawnPeer(const std::vector<std::string>& argv, SpawnedPeer& peer, std::string& error);

// Waits for a peer program we started to end after its input was closed: at most `grace`, then
// SIGTERM and as long again, then SIGKILL. Returns its exit status (-1 when it had to be killed
// or could not be waited for).
int EndSpawnedPeer(pid_t pid, std::chrono::milliseconds grace);

}  // namespace kx
