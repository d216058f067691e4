/*
 * Implements diff A B [--json]. Each operand is a live process id if it is all digits, and a
 * snapshot file otherwise. OpenSide turns each operand into a DiffSide; a live side carries a
 * hasher that runs on the peer or locally. snapshot::Compare reports each change to PrintingSink,
 * which writes text lines or JSON objects. The exit status follows diff(1): equal, differ, or
 * trouble.
 */
#include <algorithm>
#include <ostream>

#include <nlohmann/json.hpp>

#include "app/CliSnapshot.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "snapshot/BlockHashes.h"
#include "snapshot/SnapshotDiff.h"

namespace kx::cli {

namespace {

// diff's exit statuses, as diff(1) has them.
constexpr int kEqual = 0;
constexpr int kDiffer = 1;
constexpr int kTrouble = 2;

bool IsPid(std::string_view text)
{
    // Only picks the kind of operand. Empty or non-digit text is a file path, while an all-digit
    // text still has to pass ParsePid.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Prints what the comparison finds, as lines or as JSON objects.
class PrintingSink final : public snapshot::DiffSink {
public:
    PrintingSink(std::ostream& out, std::ostream& err, bool json, int digits)
        : out_(out), err_(err), json_(json), digits_(digits)
    {
    }

    // line_ holds the formatted entry for Map to print.
    void OnModule(snapshot::MapChange change, const ModuleEntry& entry) override
    {
        FormatModuleLine(entry, line_, digits_);
        Map(change, "module", entry.start, entry.size);
    }
    void OnRegion(snapshot::MapChange change, const RegionEntry& entry) override
    {
        FormatRegionLine(entry, line_, digits_);
        Map(change, "region", entry.baseAddress, entry.size);
    }
    // A differing byte range: the address is padded to the sides' digit width and the length to 8
    // digits.
    void OnBytes(Address start, Address length) override
    {
        if (json_) {
            WriteJsonLine(out_, {{"type", "bytes"}, {"address", start}, {"length", length}});
        } else {
            out_ << FormatAddress(start, digits_) << ' ' << FormatAddress(length, 8) << '\n';
        }
    }
    // In text mode a range one side cannot read becomes a note on err. With --json it stays in the
    // output stream as an object.
    void OnNotCompared(Address start, Address length, char side) override
    {
        if (json_) {
            WriteJsonLine(out_, {{"type", "not-compared"}, {"address", start}, {"length", length},
                                 {"unreadable", std::string(1, side)}});
        } else {
            err_ << "kestrelux-cli: note: " << FormatAddress(start, digits_) << ' ' << FormatAddress(length, 8)
                 << " cannot be read in " << side << "; not compared\n";
        }
    }

private:
    void Map(snapshot::MapChange change, const char* type, Address start, Address size)
    {
        // The value of MapChange is the mark character itself.
        const char mark = static_cast<char>(change);
        if (json_) {
            WriteJsonLine(out_, {{"type", type}, {"change", std::string(1, mark)}, {"start", start}, {"size", size},
                                 {"line", line_}});
        } else {
            out_ << mark << ' ' << line_ << '\n';
        }
    }

    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    int digits_;
    std::string line_;
};

// One side named on the command line.
struct Side {
    std::unique_ptr<snapshot::DiffSide> side;
    // A default that OpenSide replaces with the value from the file's head or from the live
    // process.
    int addressBits = 48;
};

// Failures return kTrouble. For a file, the side's letter and its path prefix the error.
bool OpenSide(CommandContext& context, const std::string& text, char name, Side& out, int& status)
{
    if (!IsPid(text)) {
        std::string error;
        std::shared_ptr<const snapshot::SnapshotFile> file = snapshot::SnapshotFile::Open(text, error);
        if (!file) {
            status = Fail(context.err, kTrouble, std::string(1, name) + ": " + Shown(text) + ": " + error);
            return false;
        }
        out.addressBits = file->Head().addressBits;
        out.side = std::make_unique<snapshot::SnapshotSide>(std::move(file));
        return true;
    }
    const auto pid = ParsePid(text);
    if (!pid) {
        status = Fail(context.err, kTrouble, "invalid process id '" + Shown(text) + "' (a decimal number above 0)");
        return false;
    }
    LiveProcess process;
    if (!OpenLiveProcess(context, *pid, process, kTrouble, status)) return false;
    snapshot::RangeHasher hasher;
    RemoteMemorySource& remote = context.doc.RemoteSource();
    // A hasher is set locally, or remotely when the peer offers block hashes; otherwise it stays
    // empty when given to LiveSide.
    if (context.remote && remote.PeerHas(peer_flag::kBlockHashes)) {
        // The remote source is captured by reference, so the document must outlive the side.
        hasher = [&remote, id = *pid](std::span<const snapshot::ByteRange> ranges, JobControl& job, std::string& error) {
            return snapshot::HashOnPeer(remote, id, ranges, job, error);
        };
    } else if (!context.remote) {
        hasher = [&local = context.doc.LocalSource(), id = *pid](std::span<const snapshot::ByteRange> ranges,
                                                                 JobControl& job, std::string& error) {
            return snapshot::HashHere(local, id, ranges, job, error);
        };
    }
    out.addressBits = process.addressBits;
    out.side = std::make_unique<snapshot::LiveSide>(std::move(process.regions), std::move(process.modules),
                                                    std::move(process.reader), std::move(hasher));
    return true;
}

}  // namespace

int RunDiffCommand(const std::vector<std::string>& args, CommandContext& context)
{
    std::vector<std::string> operands;
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else {
            operands.push_back(args[i]);
        }
    }
    if (operands.size() != 2) return Fail(context.err, kTrouble, "usage: diff A B [--json]");
    // With --remote, at least one operand must be a snapshot file.
    if (context.remote && IsPid(operands[0]) && IsPid(operands[1])) {
        return Fail(context.err, kTrouble, "with --remote, one of A and B must be a snapshot file");
    }
    int status = 0;
    Side a;
    Side b;
    // B is opened only if A opened.
    if (!OpenSide(context, operands[0], 'A', a, status) || !OpenSide(context, operands[1], 'B', b, status)) {
        return status;
    }
    // Addresses are padded for the wider side: 48 and 64 bits give the 64-bit width.
    const int digits = AddressDigitsForBits(std::max(a.addressBits, b.addressBits));
    PrintingSink sink(context.out, context.err, json, digits);
    JobControl job;
    const snapshot::DiffResult result = snapshot::Compare(*a.side, *b.side, sink, job);
    // The output is flushed and checked first, so a write failure takes precedence over an error
    // from the comparison.
    context.out.flush();
    if (!context.out) return Fail(context.err, kTrouble, "cannot write the output");
    if (!result.ok) return Fail(context.err, kTrouble, result.error);
    return result.Differ() ? kDiffer : kEqual;
}

}  // namespace kx::cli
