// Remote results told truthfully against a server that misbehaves: the command-line tool fails
// with one line naming the host and what happened, prints a hostile peer's names escaped, says a
// write whose reply was lost has an unknown outcome; a rewrite over an unanswering link stops at
// its first unanswered row; a host that does not exist is said to be so.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CliServe.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "frame/MemoryRewrite.h"
#include "net/Wire.h"
#include "support/LoopbackPeer.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"
#include "ui/StringTable.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Framed;
using test::RawListener;
using test::RawPeer;
using test::Words;

constexpr ProcessId kPid = 4;
constexpr Address kRegionBase = 0x7F00'0001'0000;
constexpr Address kRegionSize = 0x1000;

// Counts newline characters, so a message that lacks its final newline counts as zero lines, and
// each one-line check below also requires that trailing newline.
std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A wide map of one region and one module, both named by `name`.
std::vector<Bytes> MapAnswer(const std::string& name)
{
    // Builds the three bodies of a wide map reply in order: a region chunk, a module chunk, then
    // the done result. Both entries span kRegionBase to kRegionBase + kRegionSize and carry the
    // same `name`.
    RegionEntry region;
    region.baseAddress = region.allocationBase = kRegionBase;
    region.size = kRegionSize;
    region.state = 0x1000;  // committed
    region.protect = region.allocationProtect = 0x04;
    region.type = 0x20000;
    region.mappedFileName = NameField(name);
    ModuleEntry module;
    module.moduleHandle = module.start = kRegionBase;
    module.size = kRegionSize;
    module.path = NameField(name);
    std::uint32_t count = 0;
    // Each chunk is its encoded header followed directly by the records it counts, here always one
    // record.
    const auto chunk = [](std::uint32_t type, std::uint32_t n, const Bytes& records) {
        const auto header = wire::EncodeChunkHeader(type, n);
        Bytes body(header.begin(), header.end());
        body.insert(body.end(), records.begin(), records.end());
        return body;
    };
    const Bytes regions = wire::EncodeRegionRecords(true, std::vector<RegionEntry>{region}, count);
    const Bytes modules = wire::EncodeModuleRecords(true, std::vector<ModuleEntry>{module}, count);
    return {chunk(MsgRegionChunkWide, 1, regions), chunk(MsgModuleChunkWide, 1, modules),
            wire::EncodeResult(MsgMemoryMapDoneWide, 1)};
}

// How the scripted server answers one request (after a hello, which it acknowledges as wide
// unless `classic`). Returning false ends the connection.
using Script = std::function<bool(RawPeer& peer, std::uint32_t type)>;

// A server that plays its script for every connection until the test ends.
class ScriptedServer {
public:
    // The thread starts in the constructor body, after every member (listener_ and both atomics
    // included) is built. So Port() can be used as soon as the constructor returns, and Run never
    // touches an unbuilt member.
    ScriptedServer(Script script, bool classic, bool closeAtAccept = false)
        : script_(std::move(script)), classic_(classic), closeAtAccept_(closeAtAccept)
    {
        thread_ = std::thread([this] { Run(); });
    }
    // Setting stop_ lets both loops leave at their next 100 ms poll, and join waits for that. A
    // ReceiveFrame already under way can still hold the join for up to its 5 s.
    ~ScriptedServer()
    {
        stop_ = true;
        thread_.join();
    }
    [[nodiscard]] std::uint16_t Port() const { return listener_.Port(); }
    [[nodiscard]] std::string Remote() const { return "127.0.0.1:" + std::to_string(Port()); }
    [[nodiscard]] int Writes() const { return writes_.load(); }

private:
    // Accepting with a 100 ms limit keeps stop_ checked while no client comes. With
    // closeAtAccept_, the accepted peer leaves scope unserved and the script is never called,
    // which is why that case passes a null script.
    void Run()
    {
        while (!stop_) {
            RawPeer peer;
            if (!listener_.Accept(peer, 100ms)) continue;
            if (closeAtAccept_) continue;
            Serve(peer);
        }
    }
    // Serves one connection until the client goes, the script returns false or the test stops. Run
    // then accepts the next connection, so a client that reconnects meets the same script again.
    void Serve(RawPeer& peer)
    {
        while (!stop_) {
            // Polling in 100 ms steps, rather than blocking in ReceiveFrame, keeps the server
            // stoppable while an idle client holds the connection open.
            if (!WaitReadable(peer.Fd(), 100ms)) continue;
            Bytes body;
            if (!peer.ReceiveFrame(body, 5s) || body.size() < 4) return;  // the client has gone
            const std::uint32_t type = wire::GetU32(body.data());
            // Hellos and keep-alives are handled here and never reach the script, so a script sees
            // only real requests. A classic server sends nothing back to a hello.
            if (type == MsgHello) {
                if (!classic_) {
                    const auto ack = wire::BuildHelloAck(48);
                    if (!peer.Send(Framed(Bytes(ack.begin(), ack.end())))) return;
                }
                continue;
            }
            if (type == MsgKeepAlive) continue;
            // Counted before the script runs, so a write that the script drops without an answer
            // still counts.
            if (type == MsgWriteBytesWide) ++writes_;
            if (!script_(peer, type)) return;
        }
    }

    Script script_;
    bool classic_;
    bool closeAtAccept_;
    RawListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> writes_{0};
    std::thread thread_;
};

bool SendBody(RawPeer& peer, const Bytes& body)
{
    return peer.Send(Framed(body));
}

// Answers the name and the map of kPid; `then` for anything else.
Script WithProcess(const std::string& name, Script then)
{
    // The name reply is "target" whatever pid is asked, and `name` goes only into the map. A
    // failed send returns false, which makes Serve end the connection.
    return [name, then](RawPeer& peer, std::uint32_t type) {
        if (type == MsgGetProcessName) return SendBody(peer, wire::EncodeTextReply(MsgProcessName, "target"));
        if (type == MsgLoadMemoryMapWide) {
            for (const Bytes& body : MapAnswer(name)) {
                if (!SendBody(peer, body)) return false;
            }
            return true;
        }
        return then(peer, type);
    };
}

// One wide process entry, kPid named "target", matching what WithProcess answers for the name.
Bytes WideList()
{
    ProcessEntry entry;
    entry.processId = kPid;
    entry.name = NameField("target");
    return wire::EncodeProcessList(true, 8, std::vector<ProcessEntry>{entry});
}

// `says` is text the tool's error line must contain. `within` bounds how long the whole run may
// take, measured around RunProgram.
struct HostileCase {
    const char* name;
    bool classic;
    bool closeAtAccept;
    Script script;
    const char* says;
    std::chrono::seconds within;
};

class HostileServer : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, ListFailsWithOneLineNamingTheHostAndWhatHappened)
{
    const HostileCase& c = GetParam();
    ScriptedServer server(c.script, c.classic, c.closeAtAccept);
    const auto start = std::chrono::steady_clock::now();
    const auto result = test::RunProgram(test::kCliPath, {"--remote", server.Remote(), "list"}, 40s);
    const auto took = std::chrono::steady_clock::now() - start;
    // Every behaviour must end with status 1, nothing on standard output, and exactly one error
    // line. That line must hold both the host:port as typed and the case's text.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(server.Remote()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_LT(took, c.within) << result.err;
}

// Each instantiated test is named after its case's `name` field.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, HostileServer,
    testing::Values(
        HostileCase{"NeverAnswers", false, false, [](RawPeer&, std::uint32_t) { return true; },
                    "no answer within 10 s", 15s},
        HostileCase{"ClosesAtAccept", false, true, nullptr, "refused the connection", 5s},
        HostileCase{"ClosesMidReply", false, false,
                    [](RawPeer& peer, std::uint32_t) {
                        // Only the first 100 bytes of the framed list go out before the connection
                        // ends. The tool therefore sees a reply cut short, not a missing one.
                        const Bytes frame = Framed(WideList());
                        static_cast<void>(peer.Send(Bytes(frame.begin(), frame.begin() + 100)));
                        return false;
                    },
                    "closed during the reply", 5s},
        HostileCase{"AnswersAnotherRequest", false, false,
                    [](RawPeer& peer, std::uint32_t) {
                        // Answers any request with a write-done result, a reply type that does not
                        // belong to the list request the tool sent.
                        return SendBody(peer, wire::EncodeResult(MsgWriteDoneWide, 1));
                    },
                    "answered a request it was not asked", 5s},
        HostileCase{"Trickles", false, false,
                    [](RawPeer& peer, std::uint32_t) {
                        // A byte every 300 ms keeps the link from ever falling silent, yet the
                        // expected message is still the 10 s one. The tool's limit must therefore
                        // bound the whole reply, not the gap between bytes.
                        for (const std::uint8_t byte : Framed(WideList())) {
                            if (!peer.Send({byte})) return false;
                            std::this_thread::sleep_for(300ms);
                        }
                        return true;
                    },
                    "no answer within 10 s", 15s},
        HostileCase{"ClassicListOverAThousand", true, false,
                    [](RawPeer& peer, std::uint32_t) {
                        // Patches 1001 into the word at byte 8 of an otherwise empty classic list.
                        // The tool must call the result malformed rather than act on it.
                        Bytes list = wire::EncodeProcessList(false, 8, {});
                        wire::PutU32(list.data() + 8, 1001);
                        return SendBody(peer, list);
                    },
                    "sent a malformed reply", 8s}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HostilePeer, MapPrintsAPeersNamesEscaped)
{
    // Colour, a title, a bell, a carriage return, the C1 CSI and a newline forging a line.
    const std::string evil = "lib\x1b[31m\x1b]0;pwn\x07\r\xc2\x9b" "1m\nforged line";
    // After the name and the map, this script answers nothing more; only those two requests matter
    // here.
    ScriptedServer server(WithProcess(evil, [](RawPeer&, std::uint32_t) { return true; }), false);
    const auto result = test::RunProgram(test::kCliPath, {"--remote", server.Remote(), "map", std::to_string(kPid)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Exactly two output lines are expected; an unescaped newline inside the name would add a
    // third.
    EXPECT_EQ(Lines(result.out), 2u) << "a name forged a line:\n" << result.out;
    // Every byte below 0x20 other than a line end, and DEL, must have been escaped before
    // printing.
    for (const char ch : result.out) {
        const auto b = static_cast<unsigned char>(ch);
        EXPECT_FALSE((b < 0x20 && ch != '\n') || b == 0x7F) << "control byte " << int(b) << " reached the terminal";
    }
    EXPECT_EQ(result.out.find("\xc2\x9b"), std::string::npos) << "the C1 CSI reached the terminal";
    // The escape byte appears as the four characters \x1B, so the text after it stays readable.
    EXPECT_NE(result.out.find("lib\\x1B[31m"), std::string::npos) << result.out;
    EXPECT_TRUE(result.err.empty()) << "a wide peer's lists have no classic cap to note: " << result.err;
}

TEST(HostilePeer, AWriteWhoseReplyIsLostSaysItsOutcomeIsUnknown)
{
    // The script returns false on the write request, which drops the connection without a reply.
    // The tool cannot tell whether the write landed.
    ScriptedServer server(WithProcess("rw", [](RawPeer&, std::uint32_t type) { return type != MsgWriteBytesWide; }),
                          false);
    const auto result = test::RunProgram(
        test::kCliPath, {"--remote", server.Remote(), "write", std::to_string(kPid), FormatAddress(kRegionBase + 0x10, 12), "90"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(server.Remote() + ": closed during the reply"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("is unknown"), std::string::npos) << result.err;
}

DocLinkOptions Quick()
{
    DocLinkOptions link;
    // Only the try period is shortened; the resulting 2 s time-out is what the rewrite test's 3 s
    // bound relies on.
    link.remoteTimings.tryPeriod = 20ms;  // 2 s
    return link;
}

// Sixteen rows through a peer that answers no write: one wait, not sixteen.
TEST(HostilePeer, ARewriteThroughAnUnansweringPeerStopsAtItsFirstRow)
{
    // Everything after the name and the map is swallowed, so the first write gets no reply.
    ScriptedServer server(WithProcess("rw", [](RawPeer&, std::uint32_t) { return true; }), false);
    CKestreluxDoc doc(MakePlatformProcessServices(), Quick());
    ASSERT_EQ(doc.ConnectLink("127.0.0.1", server.Port()), 1);
    doc.UseRemoteSource(true);
    // The wide acknowledgement comes after ConnectLink returns, so the test waits for it before
    // selecting kPid and loading its map.
    ASSERT_TRUE(test::WaitUntil([&] { return doc.RemoteSource().IsWide(); }));
    ASSERT_EQ(doc.SelectOrRefreshProcess(kPid), 1);
    ASSERT_EQ(doc.CurrentSource().regionCount(), 1u);
    std::vector<std::uint16_t> values(kRewriteRows, 0x90);
    // Row 3 carries no new value, so it is skipped and is not counted among the rows entered.
    values[3] = kNoNewValue;
    const auto start = std::chrono::steady_clock::now();
    const RewriteResult result = WriteRewrite(doc, kRegionBase, values);
    // With Quick's 2 s time-out, waiting on every row would take far longer than 3 s; a single
    // wait fits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "each row waited";
    EXPECT_EQ(result.result, 0);
    ASSERT_TRUE(result.unanswered);
    EXPECT_EQ(*result.unanswered, kRegionBase);
    EXPECT_EQ(result.firstFailed, kRegionBase);
    // Trace: sixteen rows with row 3 skipped leave 15 entered rows. All 15 count as failed,
    // because the first went unanswered and the rest were never sent.
    EXPECT_EQ(result.failedRows, kRewriteRows - 1) << "every entered row counts as not written";
    // Only one write request reached the server: the rewrite sent nothing after its first
    // unanswered row.
    EXPECT_EQ(server.Writes(), 1);
    const std::string detail = RewriteFailureDetail(result, 12);
    // "15 " is that failed-row count as it appears in the detail text.
    EXPECT_NE(detail.find("15 "), std::string::npos) << detail;
    EXPECT_NE(detail.find(FormatRewriteAddress(kRegionBase, 12)), std::string::npos) << detail;
}

TEST(HostilePeer, AHostThatDoesNotExistIsSaidAtOnce)
{
    DocLinkOptions link = Quick();
    // The injected look-up answers as if the name does not exist, so no real resolver is asked and
    // the test needs no network.
    link.client.lookUp = [](const std::string&) { return HostAnswer{0, true, "Name or service not known"}; };
    CKestreluxDoc doc(MakePlatformProcessServices(), link);
    std::ostringstream err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenRemote(doc, "nowhere.invalid", err), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(err.str(), "kestrelux-cli: nowhere.invalid: host not found (Name or service not known)\n");
    // The desktop program's pane says it rather than look busy.
    EXPECT_EQ(doc.GetLinkStatus(), LinkConnecting);
    EXPECT_EQ(doc.LinkStatusText(), StringOrEmpty(sid::kLinkHostNotFoundText));
}

}  // namespace
}  // namespace kx
