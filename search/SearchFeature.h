#pragma once

#include <cstdint>
#include <span>

#include "net/ServerFeature.h"

namespace kx::search {

// The server's side of the search family (0x180, flag bit 2): a search of one of this machine's
// processes runs as the connection's job, its results stream back in chunks (SearchWire.h) and
// a done frame ends it, also when it is cancelled (0x190) or cannot start.
class SearchFeature final : public ServerFeature {
public:
    [[nodiscard]] std::uint32_t Flag() const override;
    [[nodiscard]] bool Handles(std::uint32_t type) const override;
    void OnRequest(NetEndpoint& connection, JobSlot* jobs, std::span<const std::uint8_t> body,
                   const ServeContext& context) override;
};

}  // namespace kx::search
