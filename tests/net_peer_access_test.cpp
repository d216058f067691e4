#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/PeerAccess.h"
#include "platform/SocketOwner.h"
#include "support/LoopbackPeer.h"

namespace kx {
namespace {

struct NetsCase {
    const char* text;
    bool ok;
    std::uint32_t inside;   // an address the first network holds (when ok)
    std::uint32_t outside;  // one it does not (0: no such address, e.g. /0)
};

class ParseNets : public testing::TestWithParam<NetsCase> {};

TEST_P(ParseNets, AcceptsOnlyWellFormedNetworksAndMatchesAtTheirBoundary)
{
    std::string error;
    const auto nets = ParseIpv4Nets(GetParam().text, error);
    ASSERT_EQ(nets.has_value(), GetParam().ok) << error;
    if (!nets) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_TRUE(nets->front().Contains(GetParam().inside));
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

constexpr uid_t kOwn = 1000;
constexpr uid_t kFriend = 1001;
constexpr uid_t kStranger = 1002;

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
    const PeerDecision decision =
        DecidePeer(policy, {{GetParam().peer, 40000}, GetParam().localAddress, GetParam().localOwner});
    EXPECT_EQ(decision.serve, GetParam().serve);
    EXPECT_EQ(decision.reason.empty(), GetParam().serve) << decision.reason;
}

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

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
};

TEST(ServeOptions, TakeEachOptionOrSayWhatIsWrong)
{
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
        std::size_t index = 0;
        std::string error;
        const OptionParse result = ParseServeOption(c.args, index, config, error);
        EXPECT_EQ(result == OptionParse::Taken, c.ok) << c.args[0] << ": " << error;
        if (c.ok) {
            EXPECT_EQ(index, c.args.size());
        }
    }
    std::size_t index = 0;
    ServeConfig config;
    std::string error;
    EXPECT_EQ(ParseServeOption({"list"}, index, config, error), OptionParse::NotMine);
}

TEST(ServeOptions, NotesSayProtectedModeOrWarnOfTheClassicReach)
{
    ServeConfig config;
    EXPECT_TRUE(ServeNotes(config).empty()) << "loopback needs no note";
    config.listenAddress = 0;
    ASSERT_EQ(ServeNotes(config).size(), 1u);
    EXPECT_EQ(ServeNotes(config)[0].find("protected mode"), 0u);
    config.policy.allow = {{0, 0}};
    ASSERT_EQ(ServeNotes(config).size(), 1u);
    EXPECT_EQ(ServeNotes(config)[0].find("WARNING"), 0u);
}

TEST(SocketOwner, FindsTheOwnerOfARealLoopbackSocketAndNothingForAStranger)
{
    test::RawListener listener;
    test::RawPeer peer;
    ASSERT_TRUE(peer.Connect(listener.Port()));
    const Ipv4Endpoint ours = LocalEndpoint(peer.Fd());
    const Ipv4Endpoint theirs = PeerEndpoint(peer.Fd());
    EXPECT_EQ(TcpSocketOwner(ours, theirs), std::optional<uid_t>(::geteuid()));
    EXPECT_EQ(TcpSocketOwner({0x0A000001, 1}, theirs), std::nullopt);
}

TEST(SocketOwner, ProcNetTcpTableGivesTheMatchingRowsUid)
{
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C15C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:9C40 0100007F:C15C 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
        "   2: 0101A8C0:9C40 0100007F:C15C 01 00000000:00000000 00:00000000 00000000  1002        0 3 1\n";
    const Ipv4Endpoint server{kLoopbackAddress, 0xC15C};
    EXPECT_EQ(FindOwnerInProcNetTcp(table, {kLoopbackAddress, 0x9C40}, server), std::optional<uid_t>(1001));
    EXPECT_EQ(FindOwnerInProcNetTcp(table, {0xC0A80101, 0x9C40}, server), std::optional<uid_t>(1002));
    EXPECT_EQ(FindOwnerInProcNetTcp(table, {kLoopbackAddress, 0x9C41}, server), std::nullopt);
}

}  // namespace
}  // namespace kx
