#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Wire.h"
#include "platform/Socket.h"

namespace kx {

inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

// An IPv4 network: address and prefix length (0..32).
struct Ipv4Net {
    std::uint32_t address = 0;
    int prefix = 32;
    [[nodiscard]] bool Contains(std::uint32_t peer) const;
};

// A strict dotted quad ("10.0.0.1"): four decimal parts 0..255, nothing else.
[[nodiscard]] std::optional<std::uint32_t> ParseIpv4(std::string_view text);
// "NET[,NET...]", each "a.b.c.d" or "a.b.c.d/n"; the address may not have bits beyond the prefix.
[[nodiscard]] std::optional<std::vector<Ipv4Net>> ParseIpv4Nets(std::string_view text, std::string& error);
[[nodiscard]] bool IsLoopback(std::uint32_t address);

// Who the server serves. Loopback is no boundary between the users of one machine, so a peer
// whose socket is on this machine is served only for the server's own user or a named one;
// peers elsewhere only from the allowed networks.
struct PeerPolicy {
    std::vector<Ipv4Net> allow;
    std::vector<uid_t> allowUsers;
    uid_t ownUser = ::geteuid();
};

// What the server knows of a peer at accept: its address, whether that address is one of this
// machine's (any interface), and the owner of its socket when a live socket with the connection's
// endpoints is in this machine's table.
struct PeerFacts {
    Ipv4Endpoint peer;
    bool localAddress = false;
    std::optional<uid_t> localOwner;
};

struct PeerDecision {
    bool serve = false;
    std::string reason;  // why it was refused; empty when served
};

// A peer on this machine whose socket's owner is unknown is refused: it may have closed its
// socket at once, or bound it where an exact lookup does not see it.
[[nodiscard]] PeerDecision DecidePeer(const PeerPolicy& policy, const PeerFacts& facts);
// The user rule alone (a peer whose user is known, as on a Unix-domain socket).
[[nodiscard]] PeerDecision DecideLocalUser(const PeerPolicy& policy, uid_t user);
// Whether `address` is this machine's: loopback, or an address of one of its interfaces.
[[nodiscard]] bool IsThisMachine(std::uint32_t address, const std::vector<std::uint32_t>& interfaceAddresses);

// The serving options both programs take: --listen ADDR --port N --allow NETS --allow-user NAMES
// --read-only, or --unix PATH (a Unix-domain socket instead of TCP).
struct ServeConfig {
    std::uint32_t listenAddress = kLoopbackAddress;
    std::uint16_t port = ServerPort;
    PeerPolicy policy;
    bool readOnly = false;
    std::optional<std::string> unixPath;
};

enum class OptionParse { NotMine, Taken, Error };
// Looks at args[index]; when it is a serving option, takes it (and its value) into `config` and
// advances `index` past it. Error leaves the reason in `error`.
[[nodiscard]] OptionParse ParseServeOption(const std::vector<std::string>& args, std::size_t& index,
                                           ServeConfig& config, std::string& error);
// After all options: options that do not go together (--unix with the TCP ones); false with the
// reason in `error`.
[[nodiscard]] bool CheckServeConfig(const ServeConfig& config, const std::vector<std::string>& given,
                                    std::string& error);

// The lines the server says on stderr at start: protected mode, or the warning for the classic reach.
[[nodiscard]] std::vector<std::string> ServeNotes(const ServeConfig& config);

// The usage lines of the serving options.
[[nodiscard]] std::string_view ServeOptionsUsage();

}  // namespace kx
