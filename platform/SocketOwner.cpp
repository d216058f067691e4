#include "platform/SocketOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/UniqueFd.h"

namespace kx {

namespace {

constexpr int kAnswerWaitMs = 1000;

// One exact query by the socket's 4-tuple: the kernel answers with at most one entry.
std::optional<uid_t> QuerySockDiag(const Ipv4Endpoint& source, const Ipv4Endpoint& destination, bool& answered)
{
    answered = false;
    UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink.Valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(source.port);
    message.request.id.idiag_dport = htons(destination.port);
    message.request.id.idiag_src[0] = htonl(source.address);
    message.request.id.idiag_dst[0] = htonl(destination.address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.Get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    if (!WaitReadable(netlink.Get(), std::chrono::milliseconds(kAnswerWaitMs))) return std::nullopt;
    alignas(nlmsghdr) std::array<char, 8192> buffer{};
    const ssize_t got = ::recv(netlink.Get(), buffer.data(), buffer.size(), 0);
    if (got <= 0) return std::nullopt;
    auto length = static_cast<unsigned>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // No such socket is an answer; any other error means the table could not be asked.
            answered = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT;
            return std::nullopt;
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            answered = true;
            return static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
        }
    }
    return std::nullopt;
}

// "0100007F:C15C" as /proc/net/tcp writes an IPv4 endpoint: the address in network order read
// as a host-order hex number, then the port.
bool ParseProcEndpoint(std::string_view text, Ipv4Endpoint& endpoint)
{
    const auto colon = text.find(':');
    if (colon != 8 || text.size() != 13) return false;
    std::uint32_t raw = 0;
    std::uint16_t port = 0;
    if (std::from_chars(text.data(), text.data() + 8, raw, 16).ptr != text.data() + 8) return false;
    if (std::from_chars(text.data() + 9, text.data() + 13, port, 16).ptr != text.data() + 13) return false;
    endpoint.address = ntohl(raw);
    endpoint.port = port;
    return true;
}

}  // namespace

std::optional<uid_t> FindOwnerInProcNetTcp(std::string_view table, const Ipv4Endpoint& source,
                                           const Ipv4Endpoint& destination)
{
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        Ipv4Endpoint from;
        Ipv4Endpoint to;
        if (!ParseProcEndpoint(local, from) || !ParseProcEndpoint(remote, to)) continue;
        if (from != source || to != destination) continue;
        uid_t owner = 0;
        const auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
        if (ec != std::errc() || end != uid.data() + uid.size()) return std::nullopt;
        return owner;
    }
    return std::nullopt;
}

std::optional<uid_t> TcpSocketOwner(const Ipv4Endpoint& source, const Ipv4Endpoint& destination)
{
    bool answered = false;
    const std::optional<uid_t> owner = QuerySockDiag(source, destination, answered);
    if (answered) return owner;
    std::ifstream file("/proc/net/tcp");
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return FindOwnerInProcNetTcp(text.str(), source, destination);
}

}  // namespace kx
