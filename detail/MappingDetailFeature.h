#pragma once

#include <cstdint>
#include <span>

#include "net/ServerFeature.h"

namespace kx {

// Serves the mapping detail family (0x1C0, see detail/MappingDetailWire.h) from the machine's
// processes, answering in order on the connection's thread.
class MappingDetailFeature final : public ServerFeature {
public:
    [[nodiscard]] std::uint32_t Flag() const override;
    [[nodiscard]] bool Handles(std::uint32_t type) const override;
    void OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                   const ServeContext& context) override;
};

}  // namespace kx
