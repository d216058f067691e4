#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "platform/Socket.h"

namespace kx {

// The user owning the live local TCP socket bound to `source` and connected to `destination`,
// found in the kernel's socket table (IPv4 sockets, and IPv6 sockets speaking IPv4, whatever
// device they are bound to). nullopt when there is no such socket here (the peer is on another
// machine), the table cannot be read, or the socket found is no live one: a socket already
// closed by its user (no inode, a closing state) is reported with another user's id, so it
// names nobody.
[[nodiscard]] std::optional<uid_t> TcpSocketOwner(const Ipv4Endpoint& source, const Ipv4Endpoint& destination);

// The same lookup over the text of /proc/net/tcp or /proc/net/tcp6 (the fallback where
// sock_diag is not offered).
[[nodiscard]] std::optional<uid_t> FindOwnerInProcNetTcp(std::string_view table, const Ipv4Endpoint& source,
                                                         const Ipv4Endpoint& destination);

}  // namespace kx
