#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "memory/LocalMemorySource.h"
#include "net/RequestHandler.h"
#include "net/ServerFeature.h"

namespace kx {

// The most one read request may ask for: a classic read is held whole by the server, and every
// reader holds its answer whole. With overcommitted memory an allocation does not fail when
// memory runs short, the first touch does, so a bound is the only way a huge region fails
// cleanly instead of ending the server. Larger regions answer like unreadable ones.
inline constexpr Address kMaxServedRead = Address{1} << 30;

struct DispatchOptions {
    // Writes are answered with result 0 and nothing is written.
    bool readOnly = false;
    Address maxReadSize = kMaxServedRead;
};

// The server's whole application logic: each request body becomes a call of the local source's
// process-level routines, answered on the connection it came from. It keeps no per-peer state,
// reads nothing the local user interface changes, and holds every answer only until it is
// queued, so connection threads may run it concurrently. Memory running short while an answer is
// made fails that request, never the server.
class ServerDispatch : public RequestHandler {
public:
    explicit ServerDispatch(const LocalMemorySource& source, DispatchOptions options = {});

    void OnLinkStatus(int status) override;
    void OnMessage(NetEndpoint& connection, const std::uint8_t* body, std::size_t length) override;

    // Address bits of the served machine, for the hello acknowledgement.
    [[nodiscard]] int AddressBits() const;
    // Serves one more family of our own requests; before the server starts.
    void AddFeature(std::unique_ptr<ServerFeature> feature);
    // The hello-ack flags: wide, and every family served.
    [[nodiscard]] std::uint32_t AckFlags() const;

private:
    void Dispatch(NetEndpoint& connection, std::uint32_t type, std::span<const std::uint8_t> bytes);
    void ListProcesses(NetEndpoint& connection, bool wide) const;
    void ProcessName(NetEndpoint& connection, std::span<const std::uint8_t> body) const;
    void MemoryMap(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const;
    void MappedFileName(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const;
    void ReadRegion(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const;
    void WriteBytes(NetEndpoint& connection, std::span<const std::uint8_t> body, bool wide) const;

    const LocalMemorySource& source_;
    DispatchOptions options_;
    std::vector<std::unique_ptr<ServerFeature>> features_;
};

}  // namespace kx
