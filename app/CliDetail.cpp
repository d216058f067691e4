/*
 * Implements list with options and map --json. ListProcessesWithDetail parses its flags; it hands
 * a peer's list to ListRemote, and locally reads every process's status to print lines or JSON
 * objects with any refusal reason. ParseMapOptions checks map's arguments before anything is
 * opened. WriteMapJson then writes the document's walked modules and regions, joining each region
 * to the kernel's mapping detail for the selected process.
 */
#include "app/CliDetail.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "detail/MappingDetailSource.h"
#include "detail/RefusalText.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "frame/ProcessSelect.h"
#include "platform/ProcessAccess.h"
#include "ui/TerminalText.h"

namespace kx::cli {

namespace {

using nlohmann::json;

std::string HexText(std::uint64_t value)
{
    // A width of 1 is passed to FormatAddress, then 0x is prefixed, for the hexadecimal JSON
    // fields.
    return "0x" + FormatAddress(value, 1);
}

// The peer's list, as the link carries it: id and name, nothing else known.
int ListRemote(CommandContext& c, bool asJson)
{
    (void)c.doc.RefreshProcessList();
    for (const ProcessEntry& process : c.doc.CurrentSource().processes) {
        if (!asJson) {
            c.out << process.processId << ' ' << EscapeTerminalText(process.name.View()) << '\n';
            continue;
        }
        // The fields the link does not carry are null, and openable is true for every entry
        // because no refusal is known over the link.
        WriteJsonLine(c.out, json{{"id", process.processId},
                                  {"name", process.name.Str()},
                                  {"user", nullptr},
                                  {"command_line", nullptr},
                                  {"openable", true},
                                  {"reason", nullptr},
                                  {"reason_code", nullptr}});
    }
    return FlushedStatus(c.out, c.err);
}

}  // namespace

int ListProcessesWithDetail(const std::vector<std::string>& args, CommandContext& c)
{
    bool all = false;
    bool asJson = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--all") {
            all = true;
        } else if (args[i] == "--json") {
            asJson = true;
        } else {
            // Any other word is a usage error; this form takes no operands.
            return Fail(c.err, kExitUsage,
                        "unknown list option '" + Shown(args[i]) + "'; usage: list [--all] [--json]");
        }
    }
    if (c.remote) {
        // --all is refused for a peer before anything is fetched.
        if (all) {
            return Fail(c.err, kExitUsage,
                        "list --all: why a process cannot be opened is known on its own machine only; run it there");
        }
        return ListRemote(c, asJson);
    }
    std::vector<ProcessStatus> statuses;
    // ListProcessStatuses fills in each process together with its refusal, if any.
    if (!ListProcessStatuses(statuses)) return Fail(c.err, kExitFailure, "cannot list /proc");
    for (const ProcessStatus& s : statuses) {
        const bool openable = s.refusal == OpenRefusal::kNone;
        // Processes that cannot be opened are skipped unless --all was given.
        if (!openable && !all) continue;
        // The reason is worked out for every process, but it is printed only for processes that
        // cannot be opened.
        const std::string_view reason = RefusalReason(s, Language::English);
        if (!asJson) {
            c.out << s.id << ' ' << EscapeTerminalText(s.name);
            if (!openable) c.out << " (cannot open: " << reason << ')';
            c.out << '\n';
            continue;
        }
        // user and uid are null when the status has no uid. reason and reason_code are filled only
        // for processes that cannot be opened.
        json object{{"id", s.id},
                    {"name", s.name},
                    {"user", s.hasUid ? json(s.user) : json(nullptr)},
                    {"uid", s.hasUid ? json(s.uid) : json(nullptr)},
                    {"command_line", ReadProcessCommandLine(s.id)},
                    {"openable", openable},
                    {"reason", openable ? json(nullptr) : json(reason)},
                    {"reason_code", openable ? json(nullptr) : json(RefusalCode(s.refusal))}};
        // ptrace_scope is added only when that setting caused the refusal.
        if (s.refusal == OpenRefusal::kPtraceScope) object["ptrace_scope"] = s.ptraceScope;
        WriteJsonLine(c.out, object);
    }
    return FlushedStatus(c.out, c.err);
}

std::optional<MapOptions> ParseMapOptions(const std::vector<std::string>& args, std::string& error)
{
    MapOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "--smaps") {
            options.smaps = true;
        } else if (args[i].starts_with("--")) {
            error = "unknown map option '" + Shown(args[i]) + "'; usage: map PID [--json [--smaps]]";
            return std::nullopt;
        } else {
            positional.push_back(args[i]);
        }
    }
    // Exactly one operand is required, and --smaps only together with --json: "map 42 --smaps"
    // fails with the usage line.
    if (positional.size() != 1 || (options.smaps && !options.json)) {
        error = "usage: map PID [--json [--smaps]]";
        return std::nullopt;
    }
    options.pidText = positional.front();
    return options;
}

int WriteMapJson(CommandContext& c, bool smaps)
{
    MemorySource& source = c.doc.CurrentSource();
    // The pid is the one selected by OpenProcess; the caller has already walked the map.
    const ProcessId pid = source.GetSelectedProcess();
    std::vector<MappingDetail> details;
    const DetailAnswer answer = FetchMappingDetails(c.doc, pid, smaps, details);
    // Missing detail only adds a note on err. The objects still go out, with those fields null.
    if (answer == DetailAnswer::kUnavailable) {
        c.err << "kestrelux-cli: note: the peer's build sends no mapping detail; those fields are null\n";
    } else if (answer == DetailAnswer::kNone) {
        c.err << "kestrelux-cli: note: the kernel's detail of process " << pid
              << (smaps ? " (smaps) could not be read" : " could not be read") << "; those fields are null\n";
    }
    for (const ModuleEntry& m : source.modules) {
        WriteJsonLine(c.out, json{{"kind", "module"},
                                  {"handle", HexText(m.moduleHandle)},
                                  {"start", HexText(m.start)},
                                  {"end", HexText(m.start + m.size)},
                                  {"size", m.size},
                                  {"entry_point", HexText(m.entryPoint)},
                                  {"path", m.path.Str()}});
    }
    // next is a cursor into details, kept across regions, so both lists are walked once.
    std::size_t next = 0;
    for (const RegionEntry& r : source.regions) {
        json object{{"kind", "region"},
                    {"base", HexText(r.baseAddress)},
                    {"end", HexText(r.baseAddress + r.size)},
                    {"size", r.size},
                    {"allocation_base", HexText(r.allocationBase)},
                    {"allocation_protect", HexText(r.allocationProtect)},
                    {"type", HexText(r.type)},
                    {"state", HexText(r.state)},
                    {"protect", HexText(r.protect)},
                    {"mapped_file", r.mappedFileName.Empty() ? json(nullptr) : json(r.mappedFileName.Str())},
                    {"label", r.label.empty() ? json(nullptr) : json(r.label)}};
        // Both lists ascend: the mapping that starts at the region's base, if the kernel still has it.
        while (next < details.size() && details[next].start < r.baseAddress) ++next;
        // For example, with details starting at 0x1000 and 0x3000 and regions at 0x1000, 0x2000
        // and 0x3000: the first region matches, 0x2000 stops at 0x3000 and gets null, and 0x3000
        // then matches without the cursor moving back.
        const MappingDetail* d =
            next < details.size() && details[next].start == r.baseAddress ? &details[next] : nullptr;
        object["permissions"] = d != nullptr ? json(d->Permissions()) : json(nullptr);
        object["offset"] = d != nullptr ? json(d->offset) : json(nullptr);
        object["device"] = d != nullptr ? json(d->Device()) : json(nullptr);
        object["inode"] = d != nullptr ? json(d->inode) : json(nullptr);
        if (smaps) {
            // The smaps fields are also null when a mapping matched but its figures were not read.
            const bool have = d != nullptr && d->figures.has_value();
            object["rss_kib"] = have ? json(d->figures->rss) : json(nullptr);
            object["pss_kib"] = have ? json(d->figures->pss) : json(nullptr);
            object["private_dirty_kib"] = have ? json(d->figures->privateDirty) : json(nullptr);
            object["shared_dirty_kib"] = have ? json(d->figures->sharedDirty) : json(nullptr);
            object["swap_kib"] = have ? json(d->figures->swap) : json(nullptr);
        }
        WriteJsonLine(c.out, object);
    }
    return FlushedStatus(c.out, c.err);
}

}  // namespace kx::cli
