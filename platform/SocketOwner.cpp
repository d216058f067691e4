#include "platform/SocketOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace kx {

namespace {

constexpr int kAnswerWaitMs = 1000;
// A dump answers in several datagrams; this bounds how many are read.
constexpr int kMaxDatagrams = 4096;

// One socket of the table that has the 4-tuple asked about.
struct Found {
    uid_t uid = 0;
    unsigned long inode = 0;
    bool established = false;
};

// The owner when every socket found is live and they agree; nullopt otherwise.
std::optional<uid_t> OwnerOf(const std::vector<Found>& found)
{
    if (found.empty()) return std::nullopt;
    for (const Found& f : found) {
        if (f.inode == 0 || !f.established || f.uid != found.front().uid) return std::nullopt;
    }
    return found.front().uid;
}

// The words of an IPv4 address as an IPv6 socket of the table carries it (::ffff:a.b.c.d).
bool SameAddress(int family, const __be32 (&words)[4], std::uint32_t address)
{
    if (family == AF_INET) return words[0] == htonl(address);
    return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == htonl(address);
}

// A dump of one family's TCP sockets, filtered by the kernel to the two ports: the exact lookup
// by 4-tuple misses a socket bound to a device, a dump does not. False when the table could not
// be asked.
bool DumpFamily(int family, const Ipv4Endpoint& source, const Ipv4Endpoint& destination, std::vector<Found>& found)
{
    UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink.Valid()) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr filter;
        inet_diag_bc_op program[4];
    } message{};
    static_assert(sizeof message == NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + NLA_HDRLEN + 4 * sizeof(inet_diag_bc_op));
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.filter.nla_type = INET_DIAG_REQ_BYTECODE;
    message.filter.nla_len = NLA_HDRLEN + sizeof message.program;
    // source port == source.port, then destination port == destination.port; a failed test
    // jumps past the end, which rejects. Ports are compared in host order.
    message.program[0] = {INET_DIAG_BC_S_EQ, 8, 20};
    message.program[1] = {0, 0, source.port};
    message.program[2] = {INET_DIAG_BC_D_EQ, 8, 12};
    message.program[3] = {0, 0, destination.port};
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.Get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return false;
    }
    alignas(nlmsghdr) std::array<char, 32768> buffer{};
    for (int datagram = 0; datagram < kMaxDatagrams; ++datagram) {
        if (!WaitReadable(netlink.Get(), std::chrono::milliseconds(kAnswerWaitMs))) return false;
        const ssize_t got = ::recv(netlink.Get(), buffer.data(), buffer.size(), 0);
        if (got <= 0) return false;
        auto length = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (entry->idiag_family != family || ntohs(entry->id.idiag_sport) != source.port ||
                ntohs(entry->id.idiag_dport) != destination.port ||
                !SameAddress(family, entry->id.idiag_src, source.address) ||
                !SameAddress(family, entry->id.idiag_dst, destination.address)) {
                continue;
            }
            found.push_back({entry->idiag_uid, entry->idiag_inode, entry->idiag_state == TCP_ESTABLISHED});
        }
    }
    return false;
}

// "0100007F:C15C" as /proc/net/tcp writes an IPv4 endpoint: the address in network order read
// as a host-order hex number, then the port. /proc/net/tcp6 writes four such words; an IPv4
// endpoint there is ::ffff:a.b.c.d.
bool ParseProcEndpoint(std::string_view text, Ipv4Endpoint& endpoint)
{
    const auto colon = text.find(':');
    if ((colon != 8 && colon != 32) || text.size() != colon + 5) return false;
    std::array<std::uint32_t, 4> words{};
    const std::size_t count = colon / 8;
    for (std::size_t i = 0; i < count; ++i) {
        const char* from = text.data() + 8 * i;
        if (std::from_chars(from, from + 8, words[i], 16).ptr != from + 8) return false;
    }
    std::uint16_t port = 0;
    if (std::from_chars(text.data() + colon + 1, text.data() + colon + 5, port, 16).ptr != text.data() + colon + 5) {
        return false;
    }
    if (count == 4 && (words[0] != 0 || words[1] != 0 || ntohl(words[2]) != 0xFFFF)) return false;
    endpoint.address = ntohl(words[count - 1]);
    endpoint.port = port;
    return true;
}

// The whole file; empty when it cannot be read (descriptors may be short: no stream objects).
std::string ReadFile(const char* path)
{
    const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) return {};
    std::string text;
    std::array<char, 16384> buffer{};
    while (true) {
        const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

// The socket table as this thread sees it (a thread may live in another network namespace than
// the process's first thread, which /proc/net shows).
std::string ProcTable(const char* name)
{
    std::string text = ReadFile((std::string("/proc/thread-self/net/") + name).c_str());
    return text.empty() ? ReadFile((std::string("/proc/net/") + name).c_str()) : text;
}

// Every line of a text table with the 4-tuple asked about.
void CollectFromProcTable(std::string_view table, const Ipv4Endpoint& source, const Ipv4Endpoint& destination,
                          std::vector<Found>& found)
{
    // Parsed by hand: this runs when descriptors are short, where no stream object is wanted.
    bool heading = true;
    while (!table.empty()) {
        const auto end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (std::exchange(heading, false)) continue;
        // sl local rem st queues tr retrnsmt uid timeout inode ...
        std::array<std::string_view, 10> fields{};
        std::size_t count = 0;
        while (count < fields.size()) {
            const auto from = line.find_first_not_of(" \t");
            if (from == std::string_view::npos) break;
            line.remove_prefix(from);
            const auto to = line.find_first_of(" \t");
            fields[count++] = line.substr(0, to);
            line.remove_prefix(to == std::string_view::npos ? line.size() : to);
        }
        if (count < fields.size()) continue;
        Ipv4Endpoint from;
        Ipv4Endpoint to;
        if (!ParseProcEndpoint(fields[1], from) || !ParseProcEndpoint(fields[2], to)) continue;
        if (from != source || to != destination) continue;
        Found f;
        unsigned stateCode = 0;
        const std::string_view state = fields[3];
        const std::string_view uid = fields[7];
        const std::string_view inode = fields[9];
        const auto [uidEnd, uidError] = std::from_chars(uid.data(), uid.data() + uid.size(), f.uid);
        const auto [inodeEnd, inodeError] = std::from_chars(inode.data(), inode.data() + inode.size(), f.inode);
        const auto [stateEnd, stateError] = std::from_chars(state.data(), state.data() + state.size(), stateCode, 16);
        // A line that cannot be read names nobody.
        if (uidError != std::errc() || uidEnd != uid.data() + uid.size() || inodeError != std::errc() ||
            stateError != std::errc()) {
            f.inode = 0;
        }
        f.established = stateCode == TCP_ESTABLISHED;
        found.push_back(f);
    }
}

}  // namespace

std::optional<uid_t> FindOwnerInProcNetTcp(std::string_view table, const Ipv4Endpoint& source,
                                           const Ipv4Endpoint& destination)
{
    std::vector<Found> found;
    CollectFromProcTable(table, source, destination, found);
    return OwnerOf(found);
}

std::optional<uid_t> TcpSocketOwner(const Ipv4Endpoint& source, const Ipv4Endpoint& destination)
{
    std::vector<Found> found;
    for (const int family : {AF_INET, AF_INET6}) {
        // TCP over IPv4 and over IPv6 keep their connections in one table, where a 4-tuple names
        // one socket at a time: once one family has it, the other's dump (a walk of the whole
        // table, a millisecond or more per link) cannot.
        if (!found.empty()) break;
        std::vector<Found> ofFamily;
        if (DumpFamily(family, source, destination, ofFamily)) {
            found.insert(found.end(), ofFamily.begin(), ofFamily.end());
            continue;
        }
        // The same question to the text table of the family.
        CollectFromProcTable(ProcTable(family == AF_INET ? "tcp" : "tcp6"), source, destination, found);
    }
    return OwnerOf(found);
}

}  // namespace kx
