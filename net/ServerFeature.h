#pragma once

#include <cstdint>
#include <span>

namespace kx {

class JobSlot;
class LocalMemorySource;
class NetEndpoint;

// What a served request may use: the machine's processes and the server's rules.
struct ServeContext {
    const LocalMemorySource& source;
    bool readOnly = false;
};

// One family of our own wide requests (types from 0x170 on), served beside the classic ones and
// announced to wide clients by its hello-ack flag bit. The family's codec and its handler live
// with the feature; the dispatch only routes to it.
class ServerFeature {
public:
    virtual ~ServerFeature() = default;
    // The peer_flag bit announcing this family.
    [[nodiscard]] virtual std::uint32_t Flag() const = 0;
    [[nodiscard]] virtual bool Handles(std::uint32_t type) const = 0;
    // Answers one request on the connection's thread. Long work goes to `jobs` (run it inline
    // when jobs is null: an endpoint without a thread of its own, as in tests).
    virtual void OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                           const ServeContext& context) = 0;
};

}  // namespace kx
