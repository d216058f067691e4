#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/JobControl.h"

namespace kx {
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

// A job's frame to its peer. A job may produce answers faster than the link carries them, so
// this is the one place where a job's sending waits for room.
bool SendJobFrame(NetEndpoint& connection, const std::vector<std::uint8_t>& body);

}  // namespace kx::snapshot
