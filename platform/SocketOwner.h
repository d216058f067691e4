#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "platform/Socket.h"

namespace kx {

// The user owning the local TCP socket bound to `source` and connected to `destination`, found
// in the kernel's socket table; nullopt when no such socket exists here (the peer is on another
// machine) or the table cannot be read.
[[nodiscard]] std::optional<uid_t> TcpSocketOwner(const Ipv4Endpoint& source, const Ipv4Endpoint& destination);

// The same lookup over the text of /proc/net/tcp (the fallback where sock_diag is not offered).
[[nodiscard]] std::optional<uid_t> FindOwnerInProcNetTcp(std::string_view table, const Ipv4Endpoint& source,
                                                         const Ipv4Endpoint& destination);

}  // namespace kx
