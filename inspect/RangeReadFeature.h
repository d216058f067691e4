#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "net/ServerFeature.h"

namespace kx {

// Serves the ranged read (net/RangeReadWire.h) on the connection's thread: a read of at most
// 1 MiB is answered at once, in order with the peer's other requests.
class RangeReadFeature final : public ServerFeature {
public:
    [[nodiscard]] std::uint32_t Flag() const override;
    [[nodiscard]] bool Handles(std::uint32_t type) const override;
    void OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                   const ServeContext& context) override;
};

[[nodiscard]] std::unique_ptr<ServerFeature> MakeRangeReadFeature();

}  // namespace kx
