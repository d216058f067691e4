#include "app/CliServe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "document/KestreluxDoc.h"
#include "memory/LocalMemorySource.h"
#include "net/LinkTarget.h"
#include "net/NetServer.h"
#include "net/PeerAccess.h"
#include "net/ServerDispatch.h"
#include "platform/ProcfsProcessServices.h"
#include "ui/TerminalText.h"

namespace kx {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// How long --remote waits for the link, and then for a TCP peer to say it speaks the wide
// requests (a classic one never does).
constexpr auto kRemoteLinkWait = std::chrono::seconds(10);
constexpr auto kRemoteWideWait = std::chrono::seconds(2);
// Every --remote command waits twice (the link, the acknowledgement): a coarse step here is a
// delay the user feels on each one.
constexpr auto kRemotePoll = std::chrono::microseconds(500);
// How often a --stdio server looks for a stop signal while it serves.
constexpr auto kStdioSignalPoll = std::chrono::milliseconds(200);

constexpr std::string_view kServeUsage =
    "Usage: kestrelux-cli serve [OPTIONS]\n"
    "Serves this machine's processes to other instances until SIGINT or SIGTERM. By default only\n"
    "your own user on this machine is served (127.0.0.1).\n"
    "\n"
    "  --stdio                one peer on standard input and output (what ssh:// starts); no\n"
    "                         socket, no listening; ends when the peer leaves. Goes only with\n"
    "                         --read-only\n";

template <class Done>
bool WaitFor(Done&& done, std::chrono::steady_clock::duration most)
{
    const auto until = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(kRemotePoll);
    }
    return true;
}

// The server's lines on err, from its own log thread and this one. The lock outlives this call,
// since a log thread stuck on a reader that stopped reading may be left behind.
std::function<void(const std::string&)> ErrLines(std::ostream& err)
{
    auto lock = std::make_shared<std::mutex>();
    return [&err, lock](const std::string& line) {
        const std::lock_guard guard(*lock);
        err << "kestrelux-cli: " << line << std::endl;
    };
}

// Standard input and output become the link: the descriptors move aside and /dev/null takes
// their numbers, so nothing printed by mistake can break a frame.
Channel TakeStandardStreams(std::string& error)
{
    UniqueFd in(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    UniqueFd out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!in.Valid() || !out.Valid() || !null.Valid() || ::dup2(null.Get(), STDIN_FILENO) < 0 ||
        ::dup2(null.Get(), STDOUT_FILENO) < 0) {
        error = "cannot take standard input and output";
        return {};
    }
    Channel channel = Channel::OfDescriptors(std::move(in), std::move(out));
    if (!channel.Valid()) error = "cannot make standard input and output non-blocking";
    return channel;
}

int ServeStdio(const ServeConfig& config, const sigset_t& stopSignals, std::ostream& err)
{
    const auto say = ErrLines(err);
    std::string error;
    Channel channel = TakeStandardStreams(error);
    if (!channel.Valid()) {
        say(error);
        return kExitFailure;
    }
    const LocalMemorySource source(MakePlatformProcessServices());
    ServerDispatch dispatch(source, DispatchOptions{config.readOnly});
    ServerOptions options;
    options.helloAddressBits = dispatch.AddressBits();
    options.log = say;
    ChannelServer server(dispatch, options);
    if (server.Start(std::move(channel), "the peer on standard input") != 1) {
        say("cannot start serving");
        return kExitFailure;
    }
    const timespec noWait{0, 0};
    while (!server.WaitEnded(kStdioSignalPoll)) {
        if (sigtimedwait(&stopSignals, nullptr, &noWait) > 0) break;
    }
    server.Stop();
    return 0;
}

}  // namespace

int RunServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    auto fail = [&err](int status, std::string_view message) {
        err << "kestrelux-cli: " << message << '\n';
        return status;
    };
    ServeConfig config;
    const bool stdio = std::find(args.begin(), args.end(), "--stdio") != args.end();
    // One peer on standard input and output: nothing to listen on, nobody else to allow.
    if (stdio && std::any_of(args.begin() + 1, args.end(), [](const std::string& a) {
            return a.starts_with("--") && a != "--stdio" && a != "--read-only" && a != "--help";
        })) {
        return fail(kExitUsage, "--stdio goes only with --read-only");
    }
    for (std::size_t i = 1; i < args.size();) {
        if (args[i] == "--help" || args[i] == "-h") {
            out << kServeUsage << ServeOptionsUsage();
            return 0;
        }
        if (args[i] == "--stdio") {
            ++i;
            continue;
        }
        std::string error;
        switch (ParseServeOption(args, i, config, error)) {
            case OptionParse::Taken:
                continue;
            case OptionParse::Error:
                return fail(kExitUsage, error);
            case OptionParse::NotMine:
                return fail(kExitUsage, "unknown serve option '" + ShownArgument(args[i]) + "'; try serve --help");
        }
    }
    std::string error;
    if (!CheckServeConfig(config, args, error)) return fail(kExitUsage, error);
    // The signals are taken by sigwait below, never by a handler: block them before the
    // server's threads start, so they inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, &previous) != 0) return fail(kExitFailure, "cannot block SIGINT");
    int status = 0;
    if (stdio) {
        status = ServeStdio(config, stopSignals, err);
    } else {
        const auto say = ErrLines(err);
        DocLinkOptions link;
        link.serve = config;
        link.log = say;
        CKestreluxDoc doc(MakePlatformProcessServices(), link);
        if (!doc.Serving()) {
            status = fail(kExitFailure, doc.Server()->ListenError());
        } else {
            for (const std::string& note : ServeNotes(config)) say(note);
            out << "listening on " << doc.Server()->Address() << std::endl;
            int signal = 0;
            while (sigwait(&stopSignals, &signal) != 0) {
            }
            say(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
        }
    }
    static_cast<void>(pthread_sigmask(SIG_SETMASK, &previous, nullptr));
    return status;
}

int OpenRemote(CKestreluxDoc& doc, const std::string& targetText, std::ostream& err)
{
    auto fail = [&err](int status, std::string_view message) {
        err << "kestrelux-cli: " << message << '\n';
        return status;
    };
    std::string error;
    std::optional<LinkTarget> target = ParseLinkTarget(targetText, ServerPort, true, error);
    if (!target) return fail(kExitUsage, error);
    const LinkTarget::Kind kind = target->kind;
    const std::string shown = EscapeTerminalText(targetText);
    const auto until = std::chrono::steady_clock::now() + kRemoteLinkWait;
    if (doc.ConnectTarget(std::move(*target)) != 1) return fail(kExitFailure, "cannot start the link");
    doc.UseRemoteSource(true);
    // A name that does not exist fails at once; anything else is tried until the time is up.
    const bool up = WaitFor(
        [&doc] {
            return doc.LinkHasStood() || doc.LastLinkProblem() == LinkProblem::HostNotFound;
        },
        until - std::chrono::steady_clock::now());
    if (doc.LastLinkProblem() == LinkProblem::HostNotFound) {
        return fail(kExitFailure, shown + ": host not found (" + doc.LastLinkProblemDetail() + ")");
    }
    if (!up) {
        const std::string detail = doc.LastLinkProblemDetail();
        return fail(kExitFailure, "cannot reach " + shown + (detail.empty() ? "" : ": " + EscapeTerminalText(detail)));
    }
    // Our peers acknowledge the wide requests at once, a classic one never does. A server that
    // closes the link at accept has refused it. An instance started by ssh or on a Unix-domain
    // socket is always ours: it is waited for as long as the link was.
    const auto wideWait = kind == LinkTarget::Kind::Tcp
                              ? std::chrono::steady_clock::duration(kRemoteWideWait)
                              : std::max(std::chrono::steady_clock::duration(kRemoteWideWait),
                                         until - std::chrono::steady_clock::now());
    static_cast<void>(WaitFor([&doc] { return doc.RemoteSource().IsWide() || doc.GetLinkStatus() != LinkUp; },
                              wideWait));
    if (doc.GetLinkStatus() != LinkUp) {
        return fail(kExitFailure, kind == LinkTarget::Kind::Ssh
                                      ? shown + ": the link ended before the far instance answered"
                                      : shown + " refused the connection");
    }
    return 0;
}

}  // namespace kx
