#include "app/Cli.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "dumpview/TextDump.h"
#include "memory/LocalMemorySource.h"
#include "memory/Records.h"
#include "platform/ProcfsProcessServices.h"

namespace kx {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// read copies the region through a buffer of this size, whatever the region's size.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

constexpr std::string_view kUsage =
    "Usage: kestrelux-cli COMMAND [ARGS]\n"
    "Shows and edits the memory of running processes.\n"
    "\n"
    "Commands:\n"
    "  list                          one line per process: id and name\n"
    "  map PID                       the module lines, then the region lines\n"
    "  read PID ADDRESS              the bytes from ADDRESS to the end of its region, raw to stdout\n"
    "  write PID ADDRESS HEXBYTES    writes the bytes (e.g. 90C3) at ADDRESS\n"
    "  dump PID ADDRESS [OPTIONS]    the region holding ADDRESS as a hex dump (dump --help)\n"
    "  --help                        this text\n"
    "  --version                     the version\n"
    "\n"
    "Addresses are hexadecimal, with or without 0x; process ids are decimal.\n"
    "Reading another process needs ptrace rights (root, CAP_SYS_PTRACE or\n"
    "kernel.yama.ptrace_scope 0); processes that cannot be opened are not listed.\n";

// An argument as an error line shows it: control bytes escaped so the message stays one line,
// and a long argument cut short.
std::string Shown(std::string_view text)
{
    constexpr std::size_t kMaxShown = 40;
    std::string shown;
    for (const char c : text.substr(0, kMaxShown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char kDigits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kDigits[byte >> 4];
            shown += kDigits[byte & 0xF];
        } else {
            shown += c;
        }
    }
    if (text.size() > kMaxShown) shown += "...";
    return shown;
}

std::optional<Address> ParseAddress(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 16) return std::nullopt;
    Address value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<ProcessId> ParsePid(std::string_view text)
{
    ProcessId value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint16_t>> ParseHexBytes(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint16_t> values;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
        values.push_back(byte);
    }
    return values;
}

class Cli {
public:
    Cli(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    int Fail(int status, std::string_view message)
    {
        err_ << "kestrelux-cli: " << message << '\n';
        return status;
    }

    // Checks that the process can be opened for reading and writing, without walking it; false
    // after reporting why.
    bool CheckProcess(std::string_view pidText, ProcessId& pid, int& status)
    {
        const auto parsed = ParsePid(pidText);
        if (!parsed) {
            status = Fail(kExitUsage, "invalid process id '" + Shown(pidText) + "' (a decimal number above 0)");
            return false;
        }
        pid = *parsed;
        std::string name;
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
        if (doc_.CurrentSource().regionCount() == 0) {
            status = Fail(kExitFailure, "cannot walk the memory of process " + std::to_string(pid));
            return false;
        }
        return true;
    }

    // Says on stderr when a list stopped at its classic cap.
    void NoteCap(std::size_t count, std::size_t cap, std::string_view what)
    {
        if (count < cap) return;
        err_ << "kestrelux-cli: note: the list stops at " << cap << ' ' << what
             << " for this OS version code; more may exist\n";
    }

    int List()
    {
        (void)doc_.RefreshProcessList();
        const MemorySource& source = doc_.CurrentSource();
        for (const auto& process : source.processes) {
            out_ << process.processId << ' ' << process.name.View() << '\n';
        }
        NoteCap(source.processCount(), LocalMemorySource::CapsFor(source.osVersion).processes, "processes");
        return out_ ? 0 : Fail(kExitFailure, "cannot write the output");
    }

    int Map(const std::vector<std::string>& args)
    {
        if (args.size() != 2) return Fail(kExitUsage, "usage: map PID");
        int status = 0;
        if (!OpenProcess(args[1], status)) return status;
        const auto& source = doc_.CurrentSource();
        const int digits = source.AddressDigits();
        std::string line;
        for (const auto& module : source.modules) {
            FormatModuleLine(module, line, digits);
            out_ << line << '\n';
        }
        for (const auto& region : source.regions) {
            FormatRegionLine(region, line, digits);
            out_ << line << '\n';
        }
        const ListCaps caps = LocalMemorySource::CapsFor(source.osVersion);
        NoteCap(source.moduleCount(), caps.modules, "modules");
        NoteCap(source.regionCount(), caps.regions, "regions");
        return out_ ? 0 : Fail(kExitFailure, "cannot write the output");
    }

    int Read(const std::vector<std::string>& args)
    {
        if (args.size() != 3) return Fail(kExitUsage, "usage: read PID ADDRESS");
        const auto address = ParseAddress(args[2]);
        if (!address)
            return Fail(kExitUsage, "invalid address '" + Shown(args[2]) + "' (hexadecimal, with or without 0x)");
        int status = 0;
        ProcessId pid = 0;
        if (!CheckProcess(args[1], pid, status)) return status;
        const StreamResult result = doc_.LocalSource().StreamRegionBytes(
            pid, *address, kReadChunk, [this](const std::uint8_t* bytes, std::size_t size) {
                out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
                return static_cast<bool>(out_);
            });
        const std::string at = FormatAddress(*address, doc_.LocalSource().AddressDigits());
        switch (result.problem) {
            case AccessProblem::kNone:
                break;
            case AccessProblem::kStopped:
                return Fail(kExitFailure, "cannot write the output");
            case AccessProblem::kReadFailed:
                out_.flush();
                return Fail(kExitFailure, "the read at " + at + " stopped after " + std::to_string(result.delivered) +
                                              " bytes were written: " + std::string(AccessProblemText(result.problem)) +
                                              " (the region changed or the process ended)");
            default:
                return Fail(kExitFailure,
                            "cannot read address " + at + ": " + std::string(AccessProblemText(result.problem)));
        }
        out_.flush();
        return out_ ? 0 : Fail(kExitFailure, "cannot write the output");
    }

    int Write(const std::vector<std::string>& args)
    {
        if (args.size() != 4) return Fail(kExitUsage, "usage: write PID ADDRESS HEXBYTES");
        const auto address = ParseAddress(args[2]);
        if (!address)
            return Fail(kExitUsage, "invalid address '" + Shown(args[2]) + "' (hexadecimal, with or without 0x)");
        const auto values = ParseHexBytes(args[3]);
        if (!values) return Fail(kExitUsage, "invalid bytes '" + Shown(args[3]) + "' (an even number of hex digits)");
        if (values->size() > CKestreluxDoc::kMaxWriteValues) {
            return Fail(kExitUsage, "at most " + std::to_string(CKestreluxDoc::kMaxWriteValues) + " bytes per write");
        }
        int status = 0;
        ProcessId pid = 0;
        if (!CheckProcess(args[1], pid, status)) return status;
        // Check the whole range first so that a bad address writes nothing at all. The range must
        // stay inside one region: the next mapping may refuse the write (a read-only shared view)
        // after the first bytes were already written.
        LocalMemorySource& source = doc_.LocalSource();
        const int digits = source.AddressDigits();
        RegionInfo region;
        if (source.QueryRegionAt(pid, *address, region) != 1) return Fail(kExitFailure, DescribeOpenFailure(pid));
        // Written where it may be read: no-access pages refuse both, for the same reason.
        if (const AccessProblem problem = RegionAccess(region); problem != AccessProblem::kNone) {
            return Fail(kExitFailure, "cannot write address " + FormatAddress(*address, digits) + ": " +
                                          std::string(AccessProblemText(problem)));
        }
        const Address room = region.regionSize - (*address - region.baseAddress);
        if (values->size() > room) {
            return Fail(kExitFailure, "cannot write " + std::to_string(values->size()) + " bytes at " +
                                          FormatAddress(*address, digits) + ": the region ends at " +
                                          FormatAddress(*address + room, digits));
        }
        std::vector<WritePair> pairs(values->size());
        for (std::size_t i = 0; i < values->size(); ++i) pairs[i] = {1, static_cast<std::uint8_t>((*values)[i])};
        if (source.WriteProcessBytes(pid, *address, pairs) == 0) {
            return Fail(kExitFailure, "the write at " + Shown(args[2]) + " failed");
        }
        return 0;
    }

private:
    std::ostream& out_;
    std::ostream& err_;
    CKestreluxDoc doc_;
};

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal)
{
    if (args.empty()) {
        err << "kestrelux-cli: no command given; try --help\n";
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        out << kUsage;
        return 0;
    }
    if (command == "--version") {
        out << "kestrelux-cli " << KX_VERSION << '\n';
        return 0;
    }
    if (command == "dump") return RunDumpCommand({args.begin() + 1, args.end()}, out, err, colourTerminal);
    Cli cli(out, err);
    if (command == "list") {
        if (args.size() != 1) return cli.Fail(kExitUsage, "usage: list");
        return cli.List();
    }
    if (command == "map") return cli.Map(args);
    if (command == "read") return cli.Read(args);
    if (command == "write") return cli.Write(args);
    return cli.Fail(kExitUsage, "unknown command '" + Shown(command) + "'; try --help");
}

}  // namespace kx
