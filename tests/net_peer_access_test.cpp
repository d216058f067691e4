/*
 * Tests how the server decides which peers it serves and how link targets are read. The areas
 * covered are IPv4 network parsing, the peer decision against a policy, serve options and their
 * notes, finding a socket's owner, and link-target parsing with the ssh command built from it.
 * Most suites are value-parameterised: a case struct holds an input and its expected result, and
 * one TEST_P checks every row. The socket-owner test opens real loopback connections and looks
 * them up. The table test instead feeds fixed rows in the /proc/net/tcp text layout, so its
 * results do not depend on the machine.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "net/ConnectDlg.h"
#include "net/LinkTarget.h"
#include "net/PeerAccess.h"
#include "platform/SocketOwner.h"
#include "support/LoopbackPeer.h"

namespace kx {
namespace {

// One row of ParseIpv4Nets input. On success only the first parsed network is probed, on both
// sides of its edge.
struct NetsCase {
    const char* text;
    bool ok;
    std::uint32_t inside;   // an address the first network holds (when ok)
    // Here 0x0B000000 is the first address past 10.255.255.255. A /0 holds every address, so it
    // has none, and 0 tells the test to skip that check.
    std::uint32_t outside;  // one it does not (0: no such address, e.g. /0)
};

class ParseNets : public testing::TestWithParam<NetsCase> {};

TEST_P(ParseNets, AcceptsOnlyWellFormedNetworksAndMatchesAtTheirBoundary)
{
    std::string error;
    const auto nets = ParseIpv4Nets(GetParam().text, error);
    // A failed parse must leave a non-empty error, and streaming the error makes an unexpected
    // refusal readable.
    ASSERT_EQ(nets.has_value(), GetParam().ok) << error;
    if (!nets) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_TRUE(nets->front().Contains(GetParam().inside));
    // Guard on 0 so the /0 row, which has no outside address, is not probed.
    if (GetParam().outside != 0) {
        EXPECT_FALSE(nets->front().Contains(GetParam().outside));
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseNets,
                         testing::Values(NetsCase{"10.0.0.0/8", true, 0x0AFFFFFF, 0x0B000000},
                                         NetsCase{"192.168.1.5", true, 0xC0A80105, 0xC0A80106},
                                         NetsCase{"192.168.1.0/24,10.0.0.0/8", true, 0xC0A801FF, 0xC0A80200},
                                         NetsCase{"0.0.0.0/0", true, 0xFFFFFFFF, 0},
                                         NetsCase{"10.0.0.1/8", false, 0, 0}, NetsCase{"10.0.0.0/33", false, 0, 0},
                                         NetsCase{"10.0.0.0/", false, 0, 0}, NetsCase{"10.0.0", false, 0, 0},
                                         NetsCase{"10.0.0.256", false, 0, 0}, NetsCase{"", false, 0, 0},
                                         NetsCase{"10.0.0.0/8,", false, 0, 0}, NetsCase{"a.b.c.d", false, 0, 0}));

// User ids for the policy: the server's own user, one named in allowUsers, and one named nowhere.
constexpr uid_t kOwn = 1000;
constexpr uid_t kFriend = 1001;
constexpr uid_t kStranger = 1002;

// localAddress says whether the peer address is one of this machine's. localOwner is the owner
// found for the peer's socket here, or nullopt when none was found.
struct DecideCase {
    const char* name;
    std::uint32_t peer;
    bool localAddress;
    std::optional<uid_t> localOwner;
    bool serve;
};

class Decide : public testing::TestWithParam<DecideCase> {};

TEST_P(Decide, ServesOwnAndNamedUsersHereAndAllowedNetworksElsewhere)
{
    PeerPolicy policy;
    policy.ownUser = kOwn;
    policy.allowUsers = {kFriend};
    policy.allow = {{0xC0A80100, 24}};
    // Port 40000 is arbitrary: no row depends on the peer port.
    const PeerDecision decision =
        DecidePeer(policy, {{GetParam().peer, 40000}, GetParam().localAddress, GetParam().localOwner});
    EXPECT_EQ(decision.serve, GetParam().serve);
    // The reason is empty exactly when the peer is served, so every refusal must explain itself.
    EXPECT_EQ(decision.reason.empty(), GetParam().serve) << decision.reason;
}

// Rows with a local address or a found owner are decided by user alone, even when the address lies
// inside the allowed net (0xC0A80107). Only a far peer with no owner found falls to the network
// rule: 0xC0A801FE is inside the /24, and 0xC0A80200 is one past its end.
INSTANTIATE_TEST_SUITE_P(Peers, Decide,
                         testing::Values(DecideCase{"LoopbackOwnUser", kLoopbackAddress, true, kOwn, true},
                                         DecideCase{"LoopbackNamedUser", kLoopbackAddress, true, kFriend, true},
                                         DecideCase{"LoopbackOtherUser", kLoopbackAddress, true, kStranger, false},
                                         DecideCase{"LoopbackOwnerUnknown", kLoopbackAddress, true, std::nullopt, false},
                                         // a loopback address is this machine's even when not listed
                                         DecideCase{"UnlistedLoopbackOwnerUnknown", 0x7F000002, false, std::nullopt,
                                                    false},
                                         // this machine's own outer address: still one of its users
                                         DecideCase{"LocalUserThroughAllowedAddress", 0xC0A80107, true, kStranger, false},
                                         // ... and one whose socket was not found (bound to a device,
                                         // or closed at once) is no far peer
                                         DecideCase{"OwnAllowedAddressOwnerUnknown", 0xC0A80107, true, std::nullopt,
                                                    false},
                                         // a live socket found here decides by its user, whatever the
                                         // address claims
                                         DecideCase{"SocketFoundForUnlistedAddress", 0xC0A80108, false, kStranger,
                                                    false},
                                         DecideCase{"RemoteInsideAllowedNet", 0xC0A801FE, false, std::nullopt, true},
                                         DecideCase{"RemoteJustOutsideAllowedNet", 0xC0A80200, false, std::nullopt,
                                                    false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Arguments for one ParseServeOption call and whether it should take them.
struct OptionCase {
    std::vector<std::string> args;
    bool ok;
};

TEST(ServeOptions, TakeEachOptionOrSayWhatIsWrong)
{
    // Port 65535 is the highest allowed and 0 and 65536 are refused. An IPv6 listen address, a
    // missing value, a misaligned network and an unknown user are also refused.
    const OptionCase cases[] = {
        {{"--listen", "0.0.0.0"}, true},
        {{"--listen", "::1"}, false},
        {{"--listen"}, false},
        {{"--port", "65535"}, true},
        {{"--port", "65536"}, false},
        {{"--port", "0"}, false},
        {{"--allow", "10.0.0.0/8"}, true},
        {{"--allow", "10.0.0.1/8"}, false},
        {{"--allow-user", "root"}, true},
        {{"--allow-user", "no-such-user-kx"}, false},
        {{"--read-only"}, true},
    };
    for (const OptionCase& c : cases) {
        ServeConfig config;
        // ParseServeOption reads from index and moves it forward past what it takes.
        std::size_t index = 0;
        std::string error;
        const OptionParse result = ParseServeOption(c.args, index, config, error);
        EXPECT_EQ(result == OptionParse::Taken, c.ok) << c.args[0] << ": " << error;
        if (c.ok) {
            // On success the index must sit past the option's value, showing the value was
            // consumed too.
            EXPECT_EQ(index, c.args.size());
        }
    }
    std::size_t index = 0;
    ServeConfig config;
    std::string error;
    // An argument that is not a serve option is reported as NotMine rather than as an error, with
    // the index passed the same way.
    EXPECT_EQ(ParseServeOption({"list"}, index, config, error), OptionParse::NotMine);
}

TEST(ServeOptions, NotesSayProtectedModeOrWarnOfTheClassicReach)
{
    ServeConfig config;
    // A default config produces no note, which the message ties to listening on loopback.
    EXPECT_TRUE(ServeNotes(config).empty()) << "loopback needs no note";
    config.listenAddress = 0;
    ASSERT_EQ(ServeNotes(config).size(), 1u);
    // find returning 0 means the note begins with that phrase.
    EXPECT_EQ(ServeNotes(config)[0].find("protected mode"), 0u);
    config.policy.allow = {{0, 0}};
    ASSERT_EQ(ServeNotes(config).size(), 1u);
    EXPECT_EQ(ServeNotes(config)[0].find("WARNING"), 0u);
}

// The client's socket is found whether it speaks IPv4 or is an IPv6 socket speaking IPv4 (which
// the kernel lists apart), as its accepted end is.
TEST(SocketOwner, FindsTheOwnerOfARealLoopbackSocketOfEitherFamilyAndNothingForAStranger)
{
    // One listener serves both rounds. Each round connects a new client and accepts it before the
    // lookup.
    test::RawListener listener;
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6 speaking IPv4");
        UniqueFd client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(client.Valid());
        if (family == AF_INET) {
            const sockaddr_in to = ToSockaddr({kLoopbackAddress, listener.Port()});
            ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        } else {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(listener.Port());
            // An IPv4-mapped IPv6 address, so this IPv6 socket reaches the IPv4 listener.
            ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
            ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        }
        test::RawPeer accepted;
        ASSERT_TRUE(listener.Accept(accepted));
        // As the server sees it: from the client's end to its own.
        const Ipv4Endpoint server = LocalEndpoint(accepted.Fd());
        const Ipv4Endpoint client4 = PeerEndpoint(accepted.Fd());
        // The client socket belongs to this process, so its owner must be the effective uid.
        EXPECT_EQ(TcpSocketOwner(client4, server), std::optional<uid_t>(::geteuid()));
        EXPECT_EQ(TcpSocketOwner({0x0A000001, 1}, server), std::nullopt);
    }
}

// One owner lookup over a hand-written table: data rows and the owner expected for the fixed
// tuple.
struct ProcRowCase {
    const char* name;
    std::vector<std::string> rows;  // after the heading
    std::optional<uid_t> owner;
};

class ProcTable : public testing::TestWithParam<ProcRowCase> {};

// Rows for the 4-tuple 127.0.0.1:40000 -> 127.0.0.1:49500 (9C40 -> C15C).
TEST_P(ProcTable, NamesTheOwnerOfALiveSocketOnly)
{
    // The heading line is written once, so each row list supplies data rows only.
    std::string table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    for (const auto& row : GetParam().rows) table += row + "\n";
    // The client end 40000 (0x9C40) is looked up against the server end 49500 (0xC15C), both on
    // loopback.
    EXPECT_EQ(FindOwnerInProcNetTcp(table, {kLoopbackAddress, 0x9C40}, {kLoopbackAddress, 0xC15C}), GetParam().owner);
}

// A listening row on the server port, with state 0A and no remote end. It shares only the local
// port with the wanted tuple and must not match it.
constexpr const char* kListener = "   0: 0100007F:C15C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1";
// The matching row in state 01, with uid 1001 and inode 2.
constexpr const char* kLive = "   1: 0100007F:9C40 0100007F:C15C 01 00000000:00000000 00:00000000 00000000  1001        0 2 1";

// Per these rows, a row with the wanted tuple names its uid only when it has state 01 and a
// nonzero inode. An IPv6 row matches when its addresses are IPv4-mapped, and two matching rows
// with different uids yield no owner.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProcTable,
    testing::Values(
        ProcRowCase{"Established", {kListener, kLive}, 1001},
        ProcRowCase{"OtherTuplesOnly",
                    {kListener, "   1: 0100007F:9C41 0100007F:C15C 01 00000000:00000000 00:00000000 00000000  1001  0 2 1"},
                    std::nullopt},
        // a socket its user closed at once: no inode, a closing state, reported with uid 0
        ProcRowCase{"OrphanedFinWait2",
                    {"   1: 0100007F:9C40 0100007F:C15C 05 00000000:00000000 00:00000000 00000000     0  0 0 1"},
                    std::nullopt},
        ProcRowCase{"EstablishedWithoutInode",
                    {"   1: 0100007F:9C40 0100007F:C15C 01 00000000:00000000 00:00000000 00000000     0  0 0 1"},
                    std::nullopt},
        ProcRowCase{"HalfClosedButOpen",
                    {"   1: 0100007F:9C40 0100007F:C15C 05 00000000:00000000 00:00000000 00000000  1001  0 2 1"},
                    std::nullopt},
        // an IPv6 socket speaking IPv4 (::ffff:127.0.0.1), as /proc/net/tcp6 lists it
        ProcRowCase{"Ipv6SocketSpeakingIpv4",
                    {"   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:C15C 01 "
                     "00000000:00000000 00:00000000 00000000  1002        0 3 1"},
                    1002},
        ProcRowCase{"Ipv6SocketOfAnotherAddress",
                    {"   0: 00000000000000000000000001000000:9C40 0000000000000000FFFF00000100007F:C15C 01 "
                     "00000000:00000000 00:00000000 00000000  1002        0 3 1"},
                    std::nullopt},
        // two live sockets with one tuple (bound to different devices) that disagree name nobody
        ProcRowCase{"TwoSocketsDisagree",
                    {kLive, "   2: 0100007F:9C40 0100007F:C15C 01 00000000:00000000 00:00000000 00000000  1003  0 4 1"},
                    std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// portInText says whether a ":port" suffix is read as the port. The dialog passes false and the
// command line passes true.
struct TargetCase {
    const char* text;
    bool portInText;
    bool ok;
    LinkTarget::Kind kind;
    const char* host;
    std::uint16_t port;
    const char* user;
    const char* path;
};

class LinkTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(LinkTargets, AreReadAsTheyAreMeant)
{
    const TargetCase& c = GetParam();
    std::string error;
    // ServerPort fills in the port when a plain host gives none.
    const auto target = ParseLinkTarget(c.text, ServerPort, c.portInText, error);
    ASSERT_EQ(target.has_value(), c.ok) << error;
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(target->kind, c.kind);
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
    EXPECT_EQ(target->user, c.user);
    EXPECT_EQ(target->path, c.path);
    EXPECT_EQ(target->text, c.text);
}

using K = LinkTarget::Kind;
// A plain host defaults to ServerPort, while ssh leaves port 0 when none is given and falls back
// to a default program path. Port 0 or 99999, an empty host or path, a host or user starting with
// '-', and a space in the host are all refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, LinkTargets,
    testing::Values(TargetCase{"far", true, true, K::Tcp, "far", ServerPort, "", ""},
                    TargetCase{"far:2000", true, true, K::Tcp, "far", 2000, "", ""},
                    // the dialog takes the whole text as the host, as the classic one did
                    TargetCase{"far:2000", false, true, K::Tcp, "far:2000", ServerPort, "", ""},
                    TargetCase{"far:0", true, false, K::Tcp, "", 0, "", ""},
                    TargetCase{":2000", true, false, K::Tcp, "", 0, "", ""},
                    TargetCase{"unix:/run/kx.sock", false, true, K::Unix, "", 0, "", "/run/kx.sock"},
                    TargetCase{"unix:", true, false, K::Unix, "", 0, "", ""},
                    TargetCase{"ssh://far", true, true, K::Ssh, "far", 0, "", "kestrelux-cli"},
                    TargetCase{"ssh://me@far:2222/opt/kx/kestrelux-cli", false, true, K::Ssh, "far", 2222, "me",
                               "/opt/kx/kestrelux-cli"},
                    TargetCase{"ssh://far/~/bin/kestrelux-cli", true, true, K::Ssh, "far", 0, "", "~/bin/kestrelux-cli"},
                    // nothing ssh could take as an option, nor a word break for the far shell
                    TargetCase{"ssh://-oProxyCommand=evil", true, false, K::Ssh, "", 0, "", ""},
                    TargetCase{"ssh://-me@far", true, false, K::Ssh, "", 0, "", ""},
                    TargetCase{"ssh://far host", true, false, K::Ssh, "", 0, "", ""},
                    TargetCase{"ssh://", true, false, K::Ssh, "", 0, "", ""},
                    TargetCase{"ssh://far:99999", true, false, K::Ssh, "", 0, "", ""},
                    TargetCase{"ssh://far/", true, false, K::Ssh, "", 0, "", ""}),
    [](const auto& row) {
        // Builds a parameter name from the text, with non-alphanumerics turned to '_' and the
        // source marked.
        std::string name;
        for (const char ch : std::string(row.param.text) + (row.param.portInText ? "_cli" : "_dialog")) {
            name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
        }
        // The row index keeps names distinct when two texts map to the same underscored form.
        return name + "_" + std::to_string(row.index);
    });

TEST(LinkTargets, SshRunsTheFarProgramsStdioServerQuotedForTheFarShell)
{
    std::string error;
    // A port in the text adds "-p 2222" and a user makes "me@far". -T and BatchMode=yes make ssh
    // run without a terminal or prompts, followed by the far program and "serve --stdio".
    const auto plain = ParseLinkTarget("ssh://me@far:2222/opt/kx/kestrelux-cli", ServerPort, true, error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(SshCommand(*plain, "ssh"),
              (std::vector<std::string>{"ssh", "-T", "-o", "BatchMode=yes", "-p", "2222", "me@far",
                                        "/opt/kx/kestrelux-cli", "serve", "--stdio"}));
    // With no port there is no -p. The path holds a space and a quote, so it is single-quoted and
    // its quote written as '\'' for the far shell.
    const auto spaced = ParseLinkTarget("ssh://far/opt/my kx/it's", ServerPort, true, error);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(SshCommand(*spaced, "ssh"),
              (std::vector<std::string>{"ssh", "-T", "-o", "BatchMode=yes", "far", "'/opt/my kx/it'\\''s'", "serve",
                                        "--stdio"}));
}

TEST(ConnectDialog, TakesSshAndUnixTargetsAndRefusesOnesThatNameNone)
{
    // Empty text gets kMsgNotEntered. Any accepted target is returned unchanged as host, whatever
    // its kind.
    EXPECT_EQ(ConnectDialogOk("").message, kMsgNotEntered);
    EXPECT_EQ(ConnectDialogOk("far.example").host, "far.example");
    EXPECT_EQ(ConnectDialogOk("ssh://me@far/opt/kx/kestrelux-cli").host, "ssh://me@far/opt/kx/kestrelux-cli");
    EXPECT_EQ(ConnectDialogOk("unix:/run/kx.sock").host, "unix:/run/kx.sock");
    // Targets that parse to nothing usable give no host and kMsgBadLinkTarget.
    for (const char* bad : {"ssh://-oProxyCommand=evil", "ssh://", "unix:"}) {
        const ConnectOkOutcome outcome = ConnectDialogOk(bad);
        EXPECT_FALSE(outcome.host) << bad;
        EXPECT_EQ(outcome.message, kMsgBadLinkTarget) << bad;
    }
}

TEST(ServeOptions, UnixGoesAloneWithTheUserOptions)
{
    const std::vector<std::vector<std::string>> ok = {{"--unix", "/tmp/kx.sock"},
                                                      {"--unix", "/tmp/kx.sock", "--allow-user", "root"},
                                                      {"--unix", "/tmp/kx.sock", "--read-only"}};
    // Each refused list pairs --unix with a TCP-only option: --port, --listen or --allow.
    const std::vector<std::vector<std::string>> refused = {{"--unix", "/tmp/kx.sock", "--port", "5"},
                                                           {"--listen", "0.0.0.0", "--unix", "/tmp/kx.sock"},
                                                           {"--unix", "/tmp/kx.sock", "--allow", "10.0.0.0/8"}};
    for (const bool good : {true, false}) {
        for (const auto& args : good ? ok : refused) {
            ServeConfig config;
            std::string error;
            // Each option is taken on its own, and i advances past it each time, so a refused mix
            // still parses.
            for (std::size_t i = 0; i < args.size();) ASSERT_EQ(ParseServeOption(args, i, config, error), OptionParse::Taken);
            // Only CheckServeConfig, which sees the whole argument list, refuses the combination.
            EXPECT_EQ(CheckServeConfig(config, args, error), good) << args[0] << " " << args[2];
            // The socket path is recorded even in the refused rows, because refusal happens in the
            // check and not while parsing.
            EXPECT_EQ(config.unixPath, std::optional<std::string>("/tmp/kx.sock"));
        }
    }
}

}  // namespace
}  // namespace kx
