// kestrelux-cli search: where in a process a pattern lies, one line (or JSON object) per hit in
// address order. Exit 0 with hits, 1 without, 2 for bad usage, a pattern that does not compile,
// or a search that could not run.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/CliSearch.h"
#include "app/CliSupport.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "platform/ProcfsProcessServices.h"
#include "search/HitText.h"
#include "search/ProcessSearch.h"
#include "search/SearchScope.h"
#include "ui/TerminalText.h"

namespace kx::cli {

namespace {

using namespace kx::search;

// Failures after parsing (process not opened or walked, no such module, output not writable,
// search error) use kExitTrouble; parse and compile errors use kExitUsage.
constexpr int kExitFound = 0;
constexpr int kExitNothingFound = 1;
constexpr int kExitTrouble = 2;

// Filled by Parse. The module name is turned into an address range only after the process has been
// walked.
struct SearchOptions {
    ProcessId pid = 0;
    ProcessSearchRequest request;
    std::optional<std::string> module;
    bool json = false;
};

// The pattern kinds given; more than one is bad usage.
struct KindChoice {
    // Each kind flag counts, even a repeated one, so "--hex --hex" is also rejected; the last flag
    // given sets query.kind.
    int given = 0;
    void Take(PatternQuery& query, PatternKind kind)
    {
        ++given;
        query.kind = kind;
    }
};

// Any other name gives nullopt, which Parse reports with the accepted list.
std::optional<TextEncoding> EncodingNamed(std::string_view name)
{
    if (name == "cp932") return TextEncoding::kCp932;
    if (name == "utf8") return TextEncoding::kUtf8;
    if (name == "utf16") return TextEncoding::kUtf16le;
    return std::nullopt;
}

// "int32", "int32le", "int32be", "float", "doublebe", ...
bool TakeType(std::string_view name, PatternQuery& query)
{
    bool bigEndian = false;
    // The size check keeps a bare "be" or "le" from being cut to an empty name. "doublebe" becomes
    // "double" with bigEndian set, "int32le" becomes "int32" little-endian, and no suffix means
    // little-endian.
    if (name.size() > 2 && (name.ends_with("be") || name.ends_with("le"))) {
        bigEndian = name.ends_with("be");
        name.remove_suffix(2);
    }
    const auto type = ValueTypeNamed(name);
    if (!type) return false;
    query.type = *type;
    query.bigEndian = bigEndian;
    return true;
}

// Parses everything after "search"; a message for bad usage.
std::optional<std::string> Parse(const std::vector<std::string>& args, SearchOptions& options)
{
    // Fewer than three arguments means the PID or the pattern is missing; options begin at index
    // 3.
    if (args.size() < 3) return std::string(kSearchUsageLine);
    const auto pid = ParsePid(args[1]);
    if (!pid) return "invalid process id '" + Shown(args[1]) + "' (a decimal number above 0)";
    options.pid = *pid;
    PatternQuery& query = options.request.pattern;
    // The text is stored as given and read according to the kind only when the pattern is
    // compiled.
    query.text = args[2];
    KindChoice kinds;
    bool ignoreCase = false;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options that take a value read args[i + 1] and then step i past it; a missing value
        // gives the same message as a bad one.
        const bool hasValue = i + 1 < args.size();
        if (a == "--hex") {
            kinds.Take(query, PatternKind::kBytes);
        } else if (a == "--regex") {
            kinds.Take(query, PatternKind::kExpression);
        } else if (a == "--text") {
            const auto encoding = hasValue ? EncodingNamed(args[i + 1]) : std::nullopt;
            if (!encoding) return "--text takes cp932, utf8 or utf16";
            kinds.Take(query, PatternKind::kText);
            query.encoding = *encoding;
            ++i;
        } else if (a == "--value") {
            if (!hasValue || !TakeType(args[i + 1], query)) {
                return "--value takes a type: int8, uint8, int16, uint16, int32, uint32, int64, uint64, float or "
                       "double, with be for big-endian (int32be)";
            }
            kinds.Take(query, PatternKind::kValue);
            ++i;
        } else if (a == "--ignore-case") {
            ignoreCase = true;
        } else if (a == "--align") {
            // Parsing allows 1 to 8 and the second check keeps only powers of two: 3 is in range
            // but rejected.
            const auto n = hasValue ? ParseDecimal(args[i + 1], 1, 8) : std::nullopt;
            if (!n || (*n != 1 && *n != 2 && *n != 4 && *n != 8)) return "--align takes 1, 2, 4 or 8";
            query.alignment = static_cast<std::uint32_t>(*n);
            ++i;
        } else if (a == "--module") {
            if (!hasValue) return "--module takes a module's file name";
            // The next argument is taken as the name even if it starts with "--".
            options.module = args[++i];
        } else if (a == "--writable") {
            options.request.scope.writableOnly = true;
        } else if (a == "--exec") {
            options.request.scope.executableOnly = true;
        } else if (a == "--max") {
            // Any count from 1 up to the largest 64-bit value is accepted; 0 is rejected.
            const auto n = hasValue ? ParseDecimal(args[i + 1], 1, ~std::uint64_t{0}) : std::nullopt;
            if (!n) return "--max takes a number of hits above 0";
            options.request.maxHits = *n;
            ++i;
        } else if (a == "--json") {
            options.json = true;
        } else {
            return "unknown search option '" + Shown(a) + "'; try search --help";
        }
    }
    // These checks run after the loop, so the order of the flags does not matter.
    if (kinds.given > 1) return "give one pattern kind: --hex, --text, --value or --regex";
    // Checked against the final kind, so --ignore-case with --hex or --value is rejected.
    if (ignoreCase && query.kind != PatternKind::kText && query.kind != PatternKind::kExpression) {
        return "--ignore-case goes with --text or --regex";
    }
    query.ignoreCase = ignoreCase;
    return std::nullopt;
}

// Prints each hit as it comes and notes the regions that could not be read.
class PrintingSink final : public SearchSink {
public:
    PrintingSink(CommandContext& context, const MemorySource& source, bool json)
        : context_(context), source_(source), json_(json), digits_(source.AddressDigits())
    {
    }

    // Returns whether the output stream is still good after the hit was written; RunSearchCommand
    // checks the stream again once the search is done.
    bool OnHit(const Hit& hit) override
    {
        if (json_) {
            WriteJsonLine(context_.out, HitJson(source_.modules, hit, digits_));
        } else {
            context_.out << EscapeTerminalText(HitLine(source_.modules, hit, digits_)) << '\n';
        }
        return static_cast<bool>(context_.out);
    }
    void OnRegionUnreadable(const UnreadableRegion& region) override
    {
        // The end is inclusive: base 0x1000 with size 0x1000 prints 0x1000-0x1FFF.
        std::string line = FormatAddress(region.base, digits_) + "-" +
                           FormatAddress(region.base + region.size - 1, digits_);
        // A region the document knows, with a nonzero size, gets its description added; the
        // padding that formatting leaves at the end is trimmed next.
        if (const RegionEntry* known = source_.RegionHolding(region.base); known != nullptr && known->size != 0) {
            FormatRegionLine(*known, line, digits_);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // When reading failed partway through the region, says from which address on it was not
        // searched.
        if (region.at != region.base) line += " (from " + FormatAddress(region.at, digits_) + " on)";
        context_.err << "kestrelux-cli: note: could not be read, not searched: " << EscapeTerminalText(line) << '\n';
    }
    void Finish(const SearchSummary& summary) override { summary_ = summary; }

    [[nodiscard]] const SearchSummary& Summary() const { return summary_; }

private:
    CommandContext& context_;
    const MemorySource& source_;
    bool json_;
    int digits_;
    SearchSummary summary_;
};

// Selects the process in the document; false after saying why.
bool OpenProcess(CommandContext& context, ProcessId pid)
{
    std::string name;
    if (context.remote) {
        if (context.doc.CurrentSource().GetProcessName(pid, name) != 1) {
            Fail(context.err, kExitTrouble, "process " + std::to_string(pid) +
                                                " cannot be opened on the remote machine (gone, or no rights there)");
            return false;
        }
    } else if (context.doc.LocalSource().GetProcessNameOf(pid, name) != 1) {
        Fail(context.err, kExitTrouble, DescribeOpenFailure(pid));
        return false;
    }
    // The result is ignored; an empty region list afterwards is what counts as failure.
    static_cast<void>(context.doc.SelectOrRefreshProcess(pid));
    if (context.doc.CurrentSource().regionCount() == 0) {
        Fail(context.err, kExitTrouble, "cannot walk the memory of process " + std::to_string(pid));
        return false;
    }
    return true;
}

}  // namespace

int RunSearchCommand(const std::vector<std::string>& args, CommandContext& context)
{
    // Help is printed only when it is the sole argument; anything else goes to Parse, which
    // rejects --help as an unknown option.
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        context.out << kSearchHelp;
        // A help text that cannot be written exits with kExitTrouble instead of 0.
        return FlushedStatus(context.out, context.err) == kExitOk ? kExitOk : kExitTrouble;
    }
    SearchOptions options;
    if (const auto problem = Parse(args, options)) return Fail(context.err, kExitUsage, *problem);
    // A pattern that does not compile is said before the process is touched.
    const CompiledPattern compiled = CompilePattern(options.request.pattern);
    if (compiled.error) {
        return Fail(context.err, kExitUsage,
                    "the pattern '" + Shown(options.request.pattern.text) + "' does not compile: " +
                        compiled.error->message + " (at position " + std::to_string(compiled.error->position + 1) +
                        ")");
    }
    // OpenProcess has already written the error line.
    if (!OpenProcess(context, options.pid)) return kExitTrouble;
    MemorySource& source = context.doc.CurrentSource();
    if (options.module) {
        const ModuleEntry* module = ModuleNamed(source.modules, *options.module);
        if (module == nullptr) {
            return Fail(context.err, kExitTrouble,
                        "process " + std::to_string(options.pid) + " has no module '" + Shown(*options.module) + "'");
        }
        // Limits the search to the module's address range, applied on top of any --writable or
        // --exec filter.
        options.request.scope.kind = ScopeKind::kRange;
        options.request.scope.start = module->start;
        options.request.scope.size = module->size;
    }
    PrintingSink sink(context, source, options.json);
    JobControl control;
    const SearchSummary summary = SearchProcess(source, options.request, sink, control);
    // Flushing first makes write errors on buffered hits visible in the stream state checked next.
    context.out.flush();
    if (!context.out) return Fail(context.err, kExitTrouble, "cannot write the output");
    // The notes come after every hit, on stderr, so stdout holds only hits.
    if (summary.unreadable > 0) {
        context.err << "kestrelux-cli: note: " << summary.unreadable
                    << (summary.unreadable == 1 ? " region" : " regions") << " could not be read\n";
    }
    if (summary.capped) {
        context.err << "kestrelux-cli: note: stopped at " << summary.hits
                    << " hits (--max); there are more\n";
    }
    // A search error is reported with kExitTrouble even when hits were already printed.
    if (!summary.error.empty()) return Fail(context.err, kExitTrouble, "the search failed: " + summary.error);
    // Exit 0 with hits and 1 without, as the help describes.
    return summary.hits > 0 ? kExitFound : kExitNothingFound;
}

}  // namespace kx::cli
