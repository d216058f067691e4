#include "app/Cli.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "dumpview/TextDump.h"
#include "memory/Records.h"
#include "ui/TerminalText.h"

namespace kx {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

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

std::string Shown(std::string_view text)
{
    return ShownArgument(text);
}

// Output the user asked for counts as given only once it reached its file: a full disk or a
// closed pipe is a failure, not a success with nothing written.
int FlushedStatus(std::ostream& out, std::ostream& err)
{
    out.flush();
    if (out) return 0;
    err << "kestrelux-cli: cannot write the output\n";
    return kExitFailure;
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
    Cli(std::ostream& out, std::ostream& err, std::unique_ptr<ProcessServices> services)
        : out_(out), err_(err), doc_(std::move(services))
    {
    }

    int Fail(int status, std::string_view message)
    {
        err_ << "kestrelux-cli: " << message << '\n';
        return status;
    }

    // Opens the process's memory map in the document; false after reporting why.
    bool OpenProcess(std::string_view pidText, int& status)
    {
        const auto pid = ParsePid(pidText);
        if (!pid) {
            status = Fail(kExitUsage, "invalid process id '" + Shown(pidText) + "' (a decimal number above 0)");
            return false;
        }
        std::string name;
        if (doc_.CurrentSource().GetProcessName(*pid, name) != 1) {
            std::error_code ec;
            const bool exists = std::filesystem::exists("/proc/" + std::to_string(*pid), ec);
            status = Fail(kExitFailure, exists ? "cannot open process " + std::to_string(*pid) +
                                                     ": permission denied (needs ptrace rights)"
                                               : "no such process: " + std::to_string(*pid));
            return false;
        }
        (void)doc_.SelectOrRefreshProcess(*pid);
        if (doc_.CurrentSource().regionCount() == 0) {
            status = Fail(kExitFailure, "cannot walk the memory of process " + std::to_string(*pid));
            return false;
        }
        return true;
    }

    const RegionEntry* RegionHolding(Address address)
    {
        for (const auto& region : doc_.CurrentSource().regions) {
            if (address >= region.baseAddress && address - region.baseAddress < region.size) return &region;
        }
        return nullptr;
    }

    int List()
    {
        (void)doc_.RefreshProcessList();
        for (const auto& process : doc_.CurrentSource().processes) {
            // A name is whatever the process's owner chose: it must not drive the terminal.
            out_ << process.processId << ' ' << EscapeTerminalText(process.name.View()) << '\n';
        }
        return FlushedStatus(out_, err_);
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
        return FlushedStatus(out_, err_);
    }

    int Read(const std::vector<std::string>& args)
    {
        if (args.size() != 3) return Fail(kExitUsage, "usage: read PID ADDRESS");
        const auto address = ParseAddress(args[2]);
        if (!address)
            return Fail(kExitUsage, "invalid address '" + Shown(args[2]) + "' (hexadecimal, with or without 0x)");
        int status = 0;
        if (!OpenProcess(args[1], status)) return status;
        if (doc_.ReadDumpWindow(*address) != 1) {
            return Fail(kExitFailure, "cannot read address " + Shown(args[2]) + ": not in a readable region");
        }
        const auto& image = doc_.CurrentSource().dump.current;
        out_.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.length()));
        return FlushedStatus(out_, err_);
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
        if (!OpenProcess(args[1], status)) return status;
        // Check the whole range first so that a bad address writes nothing at all. The range must
        // stay inside one region: the next mapping may refuse the write (a read-only shared view)
        // after the first bytes were already written.
        const int digits = doc_.CurrentSource().AddressDigits();
        const RegionEntry* region = RegionHolding(*address);
        if (region == nullptr) {
            return Fail(kExitFailure,
                        "cannot write address " + FormatAddress(*address, digits) + ": not in a mapped region");
        }
        const Address room = region->size - (*address - region->baseAddress);
        if (values->size() > room) {
            return Fail(kExitFailure, "cannot write " + std::to_string(values->size()) + " bytes at " +
                                          FormatAddress(*address, digits) + ": the region ends at " +
                                          FormatAddress(*address + room, digits));
        }
        return WriteEachByte(*address, *values, digits);
    }

private:
    // The document reports a write by its last byte, as the classic source does; the tool writes
    // byte by byte so that a byte refused in the middle is not reported as success.
    int WriteEachByte(Address address, const std::vector<std::uint16_t>& values, int digits)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::uint16_t one[] = {values[i]};
            if (doc_.WriteValues(address + i, one) == 0) {
                return Fail(kExitFailure, "the write at " + FormatAddress(address + i, digits) + " failed (" +
                                              std::to_string(i) + " of " + std::to_string(values.size()) +
                                              " bytes written)");
            }
        }
        return 0;
    }

    std::ostream& out_;
    std::ostream& err_;
    CKestreluxDoc doc_;
};

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal)
{
    return RunCli(args, out, err, colourTerminal, MakePlatformProcessServices());
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colourTerminal,
           std::unique_ptr<ProcessServices> services)
{
    if (args.empty()) {
        err << "kestrelux-cli: no command given; try --help\n";
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        out << kUsage;
        return FlushedStatus(out, err);
    }
    if (command == "--version") {
        out << "kestrelux-cli " << KX_VERSION << '\n';
        return FlushedStatus(out, err);
    }
    if (command == "dump") return RunDumpCommand({args.begin() + 1, args.end()}, out, err, colourTerminal);
    Cli cli(out, err, std::move(services));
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
