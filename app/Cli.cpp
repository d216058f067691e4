/*
 * Runs the kestrelux-cli command line. RunCli supplies the platform's process services or given
 * ones; RunCliOn handles help, version, serve and --remote; RunCommand sends what is left to dump,
 * to the Cli class or to the feature table. Cli borrows the output and error streams and the
 * document, and knows whether the document speaks to a peer. Each command checks its own arguments
 * before it touches a process, and reports a failure as one line on err with kExitFailure or
 * kExitUsage. With --remote, OpenRemote connects the document first, and the same commands then go
 * through its remote source.
 */
#include "app/Cli.h"

#include "app/CliServe.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "app/CliDetail.h"
#include "app/CliSupport.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "dumpview/TextDump.h"
#include "memory/LocalMemorySource.h"
#include "memory/Records.h"
#include "platform/ProcfsProcessServices.h"
#include "ui/TerminalText.h"

namespace kx {

namespace {

using cli::FlushedStatus;
using cli::kExitFailure;
using cli::kExitUsage;
using cli::ParseAddress;
using cli::ParseHexBytes;
using cli::ParsePid;
using cli::Shown;

// read copies the region through a buffer of this size, whatever the region's size.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// Printed by --help. RunCliOn appends the usage text of every feature subcommand after it, so
// feature commands need no line here.
constexpr std::string_view kUsage =
    "Usage: kestrelux-cli [--remote TARGET] COMMAND [ARGS]\n"
    "Shows and edits the memory of running processes.\n"
    "\n"
    "Commands:\n"
    "  list                          one line per process: id and name\n"
    "  list --all                    also the processes that cannot be opened, with the reason\n"
    "  list --json                   one JSON object per process (id, name, user, command line,\n"
    "                                openable, reason)\n"
    "  map PID                       the module lines, then the region lines\n"
    "  map PID --json [--smaps]      one JSON object per module and region, with the kernel's\n"
    "                                permissions, offset, device and inode (and its smaps figures)\n"
    "  read PID ADDRESS              the bytes from ADDRESS to the end of its region, raw to stdout\n"
    "  write PID ADDRESS HEXBYTES    writes the bytes (e.g. 90C3) at ADDRESS\n"
    "  dump PID ADDRESS [OPTIONS]    the region holding ADDRESS as a hex dump (dump --help)\n"
    "  serve [OPTIONS]               serves this machine's processes to other instances until\n"
    "                                SIGINT or SIGTERM (serve --help)\n"
    "  --help                        this text\n"
    "  --version                     the version\n"
    "\n"
    "--remote TARGET runs list, map, read, write and dump on another machine's instance:\n"
    "  HOST[:PORT]                      one serving on TCP (port 49500 unless given)\n"
    "  ssh://[USER@]HOST[:PORT][/PATH]  one started there by ssh (kestrelux-cli serve --stdio;\n"
    "                                   PATH: its kestrelux-cli, found on its PATH unless given)\n"
    "  unix:PATH                        one serving on a Unix-domain socket of this machine\n"
    "\n"
    "Addresses are hexadecimal, with or without 0x; process ids are decimal.\n"
    "Reading another process needs ptrace rights (root, CAP_SYS_PTRACE or\n"
    "kernel.yama.ptrace_scope 0); processes that cannot be opened are listed only by list --all.\n";

// Handles one run of list, map, read or write. RunCommand builds it per call; it borrows the
// streams and the document, which must outlive it. outFd_ stays -1 unless the caller gives the
// descriptor under out_, and ReadRemote passes it on to the remote source.
class Cli {
public:
    Cli(std::ostream& out, std::ostream& err, CKestreluxDoc& doc, bool remote, int outFd = -1)
        : out_(out), err_(err), doc_(doc), remote_(remote), outFd_(outFd)
    {
    }

    // Hands err_, the status and the message to cli::Fail; callers return what it gives back as
    // the exit status.
    int Fail(int status, std::string_view message) { return cli::Fail(err_, status, message); }

    // Checks that the process can be opened for reading and writing, without walking it; false
    // after reporting why.
    bool CheckProcess(std::string_view pidText, ProcessId& pid, int& status)
    {
        // A pid that does not parse is bad usage, not a failed operation, so it gets kExitUsage
        // before any lookup.
        const auto parsed = ParsePid(pidText);
        if (!parsed) {
            status = Fail(kExitUsage, "invalid process id '" + Shown(pidText) + "' (a decimal number above 0)");
            return false;
        }
        pid = *parsed;
        std::string name;
        if (remote_) {
            // Only a result of 1 counts as an open process; any other result falls through so the
            // reason can be explained.
            if (doc_.CurrentSource().GetProcessName(pid, name) == 1) return true;
            // A failure of the link is reported in preference to the generic message, because
            // nothing is then known about the process itself.
            if (const std::string failure = doc_.RemoteFailureLine(); !failure.empty()) {
                status = Fail(kExitFailure, failure);
                return false;
            }
            status = Fail(kExitFailure, "process " + std::to_string(pid) +
                                            " cannot be opened on the remote machine (gone, or no rights there)");
            return false;
        }
        // Locally the name lookup serves as the open check. When it fails, DescribeOpenFailure
        // builds the reason line for this pid.
        if (doc_.LocalSource().GetProcessNameOf(pid, name) == 1) return true;
        status = Fail(kExitFailure, DescribeOpenFailure(pid));
        return false;
    }

    // Opens the process's memory map in the document; false after reporting why.
    bool OpenProcess(std::string_view pidText, int& status)
    {
        ProcessId pid = 0;
        if (!CheckProcess(pidText, pid, status)) return false;
        (void)doc_.SelectOrRefreshProcess(pid);
        // The walk is judged by its outcome, since SelectOrRefreshProcess's result is discarded.
        // Zero regions counts as failure, and the peer's failure line is preferred when there is
        // one.
        if (doc_.CurrentSource().regionCount() == 0) {
            const std::string failure = remote_ ? doc_.RemoteFailureLine() : std::string();
            status = Fail(kExitFailure,
                          failure.empty() ? "cannot walk the memory of process " + std::to_string(pid) : failure);
            return false;
        }
        return true;
    }

    // Says on stderr when a list stopped at its classic cap; a wide peer's lists have none.
    void NoteCap(std::size_t count, std::size_t cap, std::string_view what)
    {
        // No note is written when the count is below the cap, or when a wide peer answers, because
        // its lists are not capped. A count equal to the cap gets the note, since the list may
        // have been cut exactly there.
        if (count < cap || (remote_ && doc_.RemoteSource().IsWide())) return;
        err_ << "kestrelux-cli: note: the list stops at " << cap << ' ' << what
             << " for this OS version code; more may exist\n";
    }

    // The plain list. The refresh result is discarded, so for a peer a failure is detected through
    // RemoteFailureLine before anything is printed.
    int List()
    {
        (void)doc_.RefreshProcessList();
        if (remote_) {
            if (const std::string failure = doc_.RemoteFailureLine(); !failure.empty()) {
                return Fail(kExitFailure, failure);
            }
        }
        const MemorySource& source = doc_.CurrentSource();
        for (const auto& process : source.processes) {
            // A name is whatever the process's owner chose: it must not drive the terminal.
            out_ << process.processId << ' ' << EscapeTerminalText(process.name.View()) << '\n';
        }
        // The cap used is the one the local source sets for the listed OS version code, even when
        // the list came from a peer.
        NoteCap(source.processCount(), LocalMemorySource::CapsFor(source.osVersion).processes, "processes");
        return FlushedStatus(out_, err_);
    }

    // Options are parsed first, so a bad option fails before any process is opened. With --json
    // the output goes to WriteMapJson, which reads the map OpenProcess has just walked.
    int Map(const std::vector<std::string>& args)
    {
        std::string error;
        const auto options = cli::ParseMapOptions(args, error);
        if (!options) return Fail(kExitUsage, error);
        int status = 0;
        if (!OpenProcess(options->pidText, status)) return status;
        if (options->json) {
            cli::CommandContext context{out_, err_, false, doc_, remote_};
            return cli::WriteMapJson(context, options->smaps);
        }
        const auto& source = doc_.CurrentSource();
        // One digit width from the source is used for the addresses of every module and region
        // line.
        const int digits = source.AddressDigits();
        std::string line;
        // Names are whatever a file's owner (or a hostile peer) chose: they must not drive the
        // terminal or forge a line.
        for (const auto& module : source.modules) {
            // line is a single buffer reused for every module and region line.
            FormatModuleLine(module, line, digits);
            out_ << EscapeTerminalText(line) << '\n';
        }
        for (const auto& region : source.regions) {
            FormatRegionLine(region, line, digits);
            out_ << EscapeTerminalText(line) << '\n';
        }
        // Modules and regions are each checked against their own cap.
        const ListCaps caps = LocalMemorySource::CapsFor(source.osVersion);
        NoteCap(source.moduleCount(), caps.modules, "modules");
        NoteCap(source.regionCount(), caps.regions, "regions");
        return FlushedStatus(out_, err_);
    }

    int Read(const std::vector<std::string>& args)
    {
        // Argument checks come before CheckProcess, so a malformed address is a usage error even
        // for a process that cannot be opened.
        if (args.size() != 3) return Fail(kExitUsage, "usage: read PID ADDRESS");
        const auto address = ParseAddress(args[2]);
        if (!address)
            return Fail(kExitUsage, "invalid address '" + Shown(args[2]) + "' (hexadecimal, with or without 0x)");
        int status = 0;
        ProcessId pid = 0;
        if (!CheckProcess(args[1], pid, status)) return status;
        // A peer's read takes its own path. Locally the region is streamed from the address in
        // chunks of kReadChunk.
        if (remote_) return ReadRemote(pid, *address, args[2]);
        const StreamResult result = doc_.LocalSource().StreamRegionBytes(
            pid, *address, kReadChunk, [this](const std::uint8_t* bytes, std::size_t size) {
                // Each chunk is written as it arrives. The callback returns false once out_ fails,
                // which the switch below reports as kStopped.
                out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
                return static_cast<bool>(out_);
            });
        // The address text is built from the parsed value, padded to the local source's digit
        // width, for the messages below.
        const std::string at = FormatAddress(*address, doc_.LocalSource().AddressDigits());
        switch (result.problem) {
            case AccessProblem::kNone:
                break;
            case AccessProblem::kStopped:
                return Fail(kExitFailure, "cannot write the output");
            // The read failed after it had started. What was delivered is flushed first, so the
            // bytes counted in the message are out before the error line.
            case AccessProblem::kReadFailed:
                out_.flush();
                return Fail(kExitFailure, "the read at " + at + " stopped after " + std::to_string(result.delivered) +
                                              " bytes were written: " + std::string(AccessProblemText(result.problem)) +
                                              " (the region changed or the process ended)");
            // Every other problem is reported by its text, without a byte count.
            default:
                return Fail(kExitFailure,
                            "cannot read address " + at + ": " + std::string(AccessProblemText(result.problem)));
        }
        return FlushedStatus(out_, err_);
    }

    int Write(const std::vector<std::string>& args)
    {
        // The checks run in order: argument count, address, hex bytes, byte limit, then the
        // process and its region. The first failing check returns, so a bad input writes nothing.
        if (args.size() != 4) return Fail(kExitUsage, "usage: write PID ADDRESS HEXBYTES");
        const auto address = ParseAddress(args[2]);
        if (!address)
            return Fail(kExitUsage, "invalid address '" + Shown(args[2]) + "' (hexadecimal, with or without 0x)");
        const auto values = ParseHexBytes(args[3]);
        if (!values) return Fail(kExitUsage, "invalid bytes '" + Shown(args[3]) + "' (an even number of hex digits)");
        // kMaxWriteValues caps the bytes of one command. Exceeding it is a usage error raised
        // before any process is touched.
        if (values->size() > CKestreluxDoc::kMaxWriteValues) {
            return Fail(kExitUsage, "at most " + std::to_string(CKestreluxDoc::kMaxWriteValues) + " bytes per write");
        }
        int status = 0;
        ProcessId pid = 0;
        // Check the whole range first so that a bad address writes nothing at all. The range must
        // stay inside one region: the next mapping may refuse the write (a read-only shared view)
        // after the first bytes were already written.
        const int digits = doc_.CurrentSource().AddressDigits();
        // base and size describe the region holding the address; whichever branch runs fills them.
        Address base = 0;
        Address size = 0;
        if (remote_) {
            // The peer answers no single-address query: its map tells the region.
            if (!OpenProcess(args[1], status)) return status;
            // RegionHolding searches the map just walked. Null means the address lies in no listed
            // region.
            const RegionEntry* region = doc_.CurrentSource().RegionHolding(*address);
            if (region == nullptr) {
                return Fail(kExitFailure,
                            "cannot write address " + FormatAddress(*address, digits) + ": not in a mapped region");
            }
            base = region->baseAddress;
            size = region->size;
        } else {
            // Locally a single-address query gives the region, so the map is not walked. pid is
            // set only on this path.
            if (!CheckProcess(args[1], pid, status)) return status;
            RegionInfo region;
            // A query result other than 1 is reported as a failure to open the process.
            if (doc_.LocalSource().QueryRegionAt(pid, *address, region) != 1)
                return Fail(kExitFailure, DescribeOpenFailure(pid));
            // Written where it may be read: no-access pages refuse both, for the same reason.
            if (const AccessProblem problem = RegionAccess(region); problem != AccessProblem::kNone) {
                return Fail(kExitFailure, "cannot write address " + FormatAddress(*address, digits) + ": " +
                                              std::string(AccessProblemText(problem)));
            }
            base = region.baseAddress;
            size = region.regionSize;
        }
        // Bytes from the address to the region's end. For example, with base 0x1000, size 0x1000
        // and address 0x1ff0, room is 0x1000 - 0xff0 = 0x10: 16 bytes fit and a 17th is refused.
        const Address room = size - (*address - base);
        // The message names the first address past the region, address + room.
        if (values->size() > room) {
            return Fail(kExitFailure, "cannot write " + std::to_string(values->size()) + " bytes at " +
                                          FormatAddress(*address, digits) + ": the region ends at " +
                                          FormatAddress(*address + room, digits));
        }
        // On the remote path pid is still 0; WriteEachByte uses it only for local writes.
        return WriteEachByte(pid, *address, *values, digits);
    }

private:
    // The document reports a write by its last byte, as the classic source does; the tool writes
    // byte by byte so that a byte refused in the middle is not reported as success.
    int WriteEachByte(ProcessId pid, Address address, const std::vector<std::uint16_t>& values, int digits)
    {
        // One call per byte, at address + i.
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The document's write takes the 16-bit entries; an array with one entry makes each
            // remote call a single byte.
            const std::uint16_t one[] = {values[i]};
            // The local write gets one WritePair per call, holding the low byte of the value.
            const WritePair pair{1, static_cast<std::uint8_t>(values[i])};
            const int written = remote_ ? doc_.WriteValues(address + i, one)
                                        : doc_.LocalSource().WriteProcessBytes(pid, address + i, {&pair, 1});
            // Over a link, a zero result together with a failure line means the link broke. The
            // byte may or may not have been written, so it is not called refused.
            if (written == 0 && remote_) {
                if (const std::string failure = doc_.RemoteFailureLine(); !failure.empty()) {
                    // The request went out; whether the peer wrote the byte is not known.
                    return Fail(kExitFailure, failure + ": the outcome of the write at " +
                                                  FormatAddress(address + i, digits) + " is unknown (" +
                                                  std::to_string(i) + " of " + std::to_string(values.size()) +
                                                  " bytes written before it)");
                }
            }
            // Otherwise zero means the byte was refused. The message counts the bytes written
            // before it: a refusal at i = 2 of 4 reads "2 of 4 bytes written".
            if (written == 0) {
                return Fail(kExitFailure, "the write at " + FormatAddress(address + i, digits) + " failed (" +
                                              std::to_string(i) + " of " + std::to_string(values.size()) +
                                              " bytes written)");
            }
        }
        // Reached only when every byte was written.
        return 0;
    }

    // A peer's region goes to the output as it arrives; the client holds one window of it, and
    // where it can, moves the bytes from the link to the output without copying them.
    int ReadRemote(ProcessId pid, Address address, std::string_view addressText)
    {
        // Whatever the stream holds goes out before bytes that bypass it.
        if (outFd_ >= 0 && !out_.flush()) return Fail(kExitFailure, "cannot write the output");
        // StreamRegion gets both the callback and outFd_. end reports the bytes delivered, whether
        // the output stopped, and the result.
        const auto end = doc_.RemoteSource().StreamRegion(
            pid, address,
            [this](const std::uint8_t* bytes, std::size_t size) {
                out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
                return static_cast<bool>(out_);
            },
            outFd_);
        const std::string written = std::to_string(end.delivered) + " bytes were written";
        // A link failure takes precedence over every other outcome. The byte count is added only
        // when some bytes went out.
        if (const std::string failure = doc_.RemoteFailureLine(); !failure.empty()) {
            out_.flush();
            return Fail(kExitFailure, end.delivered == 0 ? failure : failure + " (" + written + ")");
        }
        if (end.stopped) return Fail(kExitFailure, "cannot write the output");
        // A zero result with no link failure is the peer's own failure. None delivered means the
        // address is not in a readable region; some delivered means the read failed part-way, and
        // the message says the bytes from the failure on are zeros.
        if (end.result == 0) {
            out_.flush();
            if (end.delivered == 0) {
                return Fail(kExitFailure, "cannot read address " + Shown(addressText) +
                                              " on the remote machine: not in a readable region");
            }
            return Fail(kExitFailure, "the read at " + Shown(addressText) + " failed part-way on the remote machine (" +
                                          written + "; those from the failure on are zeros)");
        }
        return FlushedStatus(out_, err_);
    }

    std::ostream& out_;
    std::ostream& err_;
    CKestreluxDoc& doc_;
    bool remote_;
    // -1 unless RunCli was given the descriptor under out_.
    int outFd_;
};

// Declared ahead so that the public RunCli overloads below can call into this unnamed namespace.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal,
               CKestreluxDoc& doc, bool remote, int outFd);
int RunCliOn(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal,
             std::unique_ptr<ProcessServices> services, int outFd);

}  // namespace

// The tool's entry point: the platform's process services, plus outFd for direct remote reads.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal, int outFd)
{
    return RunCliOn(args, out, err, colourTerminal, MakePlatformProcessServices(), outFd);
}

// The entry point for given services; outFd is -1 here, so no descriptor is handed to remote
// reads.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal,
           std::unique_ptr<ProcessServices> services)
{
    return RunCliOn(args, out, err, colourTerminal, std::move(services), -1);
}

namespace {
// Help, version and serve are handled before any document exists, since they need no process.
int RunCliOn(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal,
             std::unique_ptr<ProcessServices> services, int outFd)
{
    if (args.empty()) {
        err << "kestrelux-cli: no command given; try --help\n";
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        out << kUsage;
        // Feature usage is appended only when the table has rows.
        if (!cli::FeatureCommands().empty()) {
            out << "\nMore commands:\n";
            for (const cli::Subcommand& feature : cli::FeatureCommands()) out << feature.usage;
        }
        return FlushedStatus(out, err);
    }
    if (command == "--version") {
        out << "kestrelux-cli " << KX_VERSION << '\n';
        return FlushedStatus(out, err);
    }
    // serve gets the whole argument list and no document.
    if (command == "serve") return RunServe(args, out, err);
    if (command == "--remote") {
        // args[1] is TARGET and args[2] onward is the command, so fewer than three words is bad
        // usage.
        if (args.size() < 3) {
            err << "kestrelux-cli: usage: --remote TARGET COMMAND [ARGS]\n";
            return kExitUsage;
        }
        const std::vector<std::string> rest(args.begin() + 2, args.end());
        // serve and a second --remote cannot follow --remote.
        if (rest[0] == "serve" || rest[0] == "--remote") {
            err << "kestrelux-cli: '" << rest[0] << "' does not go with --remote\n";
            return kExitUsage;
        }
        // The remote document is built without services. A nonzero status from OpenRemote ends the
        // run before any command runs.
        CKestreluxDoc doc;
        if (const int status = OpenRemote(doc, args[1], err); status != 0) return status;
        return RunCommand(rest, out, err, colourTerminal, doc, true, outFd);
    }
    // The services are moved into the local document, so each run consumes them.
    CKestreluxDoc doc(std::move(services));
    return RunCommand(args, out, err, colourTerminal, doc, false, outFd);
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal,
               CKestreluxDoc& doc, bool remote, int outFd)
{
    // args is not empty here: RunCliOn rejects empty args, and --remote passes at least one word
    // on.
    const std::string& command = args[0];
    // Locally the dump streams from the process itself; over a link, from the peer as it reads.
    if (command == "dump")
        return RunDumpCommand({args.begin() + 1, args.end()}, out, err, colourTerminal, remote ? &doc : nullptr);
    // Built after the dump check, since dump does not use it.
    Cli cli(out, err, doc, remote, outFd);
    if (command == "list") {
        // A list with no options is the plain list. Any option goes to ListProcessesWithDetail,
        // which parses the options itself.
        if (args.size() == 1) return cli.List();
        cli::CommandContext context{out, err, colourTerminal, doc, remote};
        return cli::ListProcessesWithDetail(args, context);
    }
    if (command == "map") return cli.Map(args);
    if (command == "read") return cli.Read(args);
    if (command == "write") return cli.Write(args);
    // Built-in commands are tested first, so they win over a feature row with the same name.
    for (const cli::Subcommand& feature : cli::FeatureCommands()) {
        if (command != feature.name) continue;
        cli::CommandContext context{out, err, colourTerminal, doc, remote};
        return feature.run(args, context);
    }
    return cli.Fail(kExitUsage, "unknown command '" + Shown(command) + "'; try --help");
}
}  // namespace

}  // namespace kx
