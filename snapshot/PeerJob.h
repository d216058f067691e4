#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/JobControl.h"

namespace kx {
class JobSlot;
class NetEndpoint;
class RemoteMemorySource;
}  // namespace kx

namespace kx::snapshot {

// Runs one job on the peer and waits for its done frame on the calling thread: each chunk is
// handed to onChunk here (not on the client's thread), a cancel of job is passed on to the peer
// (whose done frame still comes), and a peer that stays silent for `silence` or a link that ends
// gives nullopt with error. Returns the done frame's body.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> RunPeerJob(
    RemoteMemorySource& remote, const std::vector<std::uint8_t>& body, std::uint32_t chunkType,
    std::uint32_t doneType, JobControl& job, const std::function<bool(std::span<const std::uint8_t>)>& onChunk,
    std::string& error);

// What a job's done status says, for our families' shared numbering: 1 cancelled, 2 busy,
// 3 the process cannot be opened, 4 malformed, 5 no such session, 6 failed on the peer.
[[nodiscard]] std::string PeerJobStatusText(std::uint32_t status);

// Starts a served job on the connection's slot (inline without one). A job that has sent its done
// frame may still be leaving its thread when the peer's next request comes: that one is waited
// for briefly, so only a job really running makes the answer busy. False when busy.
[[nodiscard]] bool StartServedJob(JobSlot* jobs, std::function<void(const std::atomic<bool>&)> work);

// A job's frame to its peer. A job may produce answers faster than the link carries them, so
// this is the one place where a job's sending waits for room.
bool SendJobFrame(NetEndpoint& connection, const std::vector<std::uint8_t>& body);

}  // namespace kx::snapshot
