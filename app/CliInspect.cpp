/*
 * Implements the inspect command and the helpers it shares with watch: parse the process id and
 * address, open a reader on the process (locally or through the peer), read a few bytes at the
 * address and print one row per inspector type as text or JSON lines. OpenTarget has to succeed
 * before anything is read. When it walks, the document's regions and modules for the process are
 * refreshed, and the inspector uses them to say where pointer values land. ReadAtMost gives the
 * inspector fewer bytes when the full read crosses into memory that cannot be read.
 */
#include "app/CliInspect.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <ostream>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "inspect/Inspector.h"
#include "platform/ProcfsProcessServices.h"
#include "ui/TerminalText.h"

namespace kx::cli {

namespace {

// Readability is assumed to change only at multiples of this size, so a failed read is retried up
// to the next boundary.
constexpr Address kPage = 4096;

// The inspector's bytes at address: eight, or as many as the page holding address still has
// when the eight run into memory that cannot be read. Empty when not even the first can.
std::vector<std::uint8_t> ReadAtMost(RangeReader& reader, Address address)
{
    std::vector<std::uint8_t> bytes(kInspectMaxBytes);
    if (reader.Read(address, bytes)) return bytes;
    // Bytes left before the next page boundary: for address 0x1FFD, 0x1FFD % 4096 is 4093, so
    // toPageEnd is 3.
    const Address toPageEnd = kPage - address % kPage;
    // If the rest of the page already held every requested byte, the failed read stayed inside
    // this one page, so even the first byte is unreadable.
    if (toPageEnd >= kInspectMaxBytes) return {};
    bytes.resize(static_cast<std::size_t>(toPageEnd));
    if (reader.Read(address, bytes)) return bytes;
    return {};
}

// An unavailable value gives only the type name and a null value; otherwise text, validity and
// byte length follow, and pointer rows add where they point.
nlohmann::json RowJson(const InspectorRow& row)
{
    nlohmann::json line;
    line["type"] = row.type->name;
    if (!row.value.available) {
        line["value"] = nullptr;
        return line;
    }
    line["value"] = row.value.text;
    line["valid"] = row.value.valid;
    line["size"] = row.value.length;
    if (row.type->kind == InspectKind::Pointer) line["target"] = row.where;
    return line;
}

}  // namespace

// On failure the address is left untouched, one error line is written and status becomes the usage
// exit code.
bool ParseAddressArg(CommandContext& context, std::string_view text, Address& address, int& status)
{
    const auto parsed = ParseAddress(text);
    if (!parsed) {
        status = Fail(context.err, kExitUsage, "invalid address '" + Shown(text) + "' (hexadecimal, with or without 0x)");
        return false;
    }
    address = *parsed;
    return true;
}

bool ProcessAnswers(CommandContext& context, ProcessId pid)
{
    std::string name;
    // Only a return of 1 counts as answering. Remotely the current (peer) source is asked; locally
    // the local source is asked by pid, without selecting the process.
    if (context.remote) return context.doc.CurrentSource().GetProcessName(pid, name) == 1;
    return context.doc.LocalSource().GetProcessNameOf(pid, name) == 1;
}

bool OpenTarget(CommandContext& context, std::string_view pidText, bool walk, OpenedTarget& target, int& status)
{
    const auto pid = ParsePid(pidText);
    if (!pid) {
        status = Fail(context.err, kExitUsage, "invalid process id '" + Shown(pidText) + "' (a decimal number above 0)");
        return false;
    }
    target.pid = *pid;
    if (!ProcessAnswers(context, *pid)) {
        status = Fail(context.err, kExitFailure,
                      context.remote ? "process " + std::to_string(*pid) +
                                           " cannot be opened on the remote machine (gone, or no rights there)"
                                     : DescribeOpenFailure(*pid));
        return false;
    }
    MemorySource& source = context.doc.CurrentSource();
    // A peer reads only the process it walked; here a reader needs no walk.
    if (walk || context.remote) (void)context.doc.SelectOrRefreshProcess(*pid);
    // A peer's reader serves the process selected above, while a local reader is opened directly
    // for the pid.
    target.reader = context.remote ? source.OpenRangeReader() : context.doc.LocalSource().OpenRangeReaderFor(*pid);
    target.addressDigits = source.AddressDigits();
    // The region count is checked only when a walk took place, since a local reader without a walk
    // leaves the source's regions unrelated to this process.
    if (!target.reader || ((walk || context.remote) && source.regionCount() == 0)) {
        status = Fail(context.err, kExitFailure, "cannot read the memory of process " + std::to_string(*pid));
        return false;
    }
    return true;
}

int RunInspectCommand(const std::vector<std::string>& args, CommandContext& context)
{
    std::vector<std::string_view> positional;
    bool big = false;
    bool json = false;
    // Index 0 is the command name; options may come before, between or after the two positional
    // arguments.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--big-endian") {
            big = true;
        } else if (args[i] == "--json") {
            json = true;
        } else if (args[i].starts_with("--")) {
            return Fail(context.err, kExitUsage, "unknown inspect option '" + Shown(args[i]) + "'");
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return Fail(context.err, kExitUsage, "usage: inspect PID ADDRESS [--big-endian] [--json]");
    int status = 0;
    Address address = 0;
    // The address is checked before the process is opened, so a bad address never touches the
    // process.
    if (!ParseAddressArg(context, positional[1], address, status)) return status;
    OpenedTarget target;
    if (!OpenTarget(context, positional[0], true, target, status)) return status;
    const std::vector<std::uint8_t> bytes = ReadAtMost(*target.reader, address);
    if (bytes.empty()) {
        return Fail(context.err, kExitFailure,
                    "cannot read address " + FormatAddress(address, target.addressDigits) + ": not in a readable region");
    }
    const MemorySource& source = context.doc.CurrentSource();
    InspectorInput input;
    input.bytes = bytes;
    // The word size for pointer rows follows the address width of the source.
    input.options = InspectOptions{big ? ByteOrder::Big : ByteOrder::Little, WordSizeForDigits(target.addressDigits),
                                   Language::English};
    input.regions = source.regions;
    input.modules = source.modules;
    input.addressDigits = target.addressDigits;
    for (const InspectorRow& row : InspectRows(input)) {
        if (json) {
            WriteJsonLine(context.out, RowJson(row));
            continue;
        }
        std::string name(row.type->name);
        // Pads short type names to eight columns so values line up; longer names are kept whole.
        name.resize(std::max<std::size_t>(name.size(), 8), ' ');
        // Characters and module names come from the process: they must not drive the terminal.
        context.out << name << ' ' << EscapeTerminalText(RowText(row)) << '\n';
    }
    // Buffered output is flushed here, so a write failure still changes the exit status.
    return FlushedStatus(context.out, context.err);
}

}  // namespace kx::cli
