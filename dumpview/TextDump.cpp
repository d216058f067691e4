#include "dumpview/TextDump.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>

#include "document/KestreluxDoc.h"
#include "dumpview/Cp932.h"
#include "dumpview/SavedBytes.h"
#include "ui/TerminalText.h"

namespace kx {

TextColumns::TextColumns(const DumpGeometry& g, bool markerSlots)
{
    const std::uint32_t b = g.bytesPerLine;
    const std::size_t slot = markerSlots ? 1 : 0;
    columns_.emplace_back(0, 0);
    std::size_t next = static_cast<std::size_t>(std::max(g.addressDigits, 7)) + 2;
    if (g.showHex) {
        for (std::uint32_t j = 0; j < b; ++j) columns_.emplace_back(g.HexCellX(j), next + (3 + slot) * j);
        next += (3 + slot) * b + 1;
    }
    if (g.showChar) {
        columns_.emplace_back(g.xChar, next);
        next += std::max<std::size_t>(b, 9) + 2;  // "Character" is nine wide
    }
    if (g.showDword) {
        for (std::uint32_t c = 0; c < g.wordCells; ++c) columns_.emplace_back(g.WordCellX(c), next + (9 + slot) * c);
        next += (9 + slot) * g.wordCells + 1;
    }
    if (g.showDecimal) {
        for (std::uint32_t j = 0; j < b; ++j) columns_.emplace_back(g.DecCellX(j), next + (4 + slot) * j);
    }
    std::stable_sort(columns_.begin(), columns_.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
}

std::size_t TextColumns::ColumnOf(std::int32_t x) const
{
    const auto it = std::lower_bound(columns_.begin(), columns_.end(), x,
                                     [](const auto& entry, std::int32_t value) { return entry.first < value; });
    if (it != columns_.end() && it->first == x) return it->second;
    // Not a cell of this geometry: place it by the pixel scale, a character per 100/12 px.
    return x <= 0 ? 0 : static_cast<std::size_t>((static_cast<std::int64_t>(x) * 12 + 50) / 100);
}

void WritePaintRows(const PaintList& list, const TextColumns& columns, ChangeMarking marking, std::int32_t firstY,
                    std::string& text)
{
    struct Placed {
        std::int32_t row;
        std::size_t column;
        std::size_t index;
    };
    std::vector<Placed> placed;
    placed.reserve(list.outputs.size());
    for (std::size_t i = 0; i < list.outputs.size(); ++i) {
        const TextOutput& o = list.outputs[i];
        if (o.y < firstY || o.y < 0) continue;
        placed.push_back({o.y / kRowPitch, columns.ColumnOf(o.x), i});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.row != b.row) return a.row < b.row;
        if (a.column != b.column) return a.column < b.column;
        return a.index < b.index;
    });

    std::size_t cursor = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        // A later output at the same place is drawn over this one.
        if (i + 1 < placed.size() && placed[i + 1].row == p.row && placed[i + 1].column == p.column) continue;
        const TextOutput& o = list.outputs[p.index];
        if (p.column > cursor) text.append(p.column - cursor, ' ');
        const std::string_view bytes = list.Text(o);
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
        const bool changed = o.text == dump_colour::kChanged;
        if (changed && marking == ChangeMarking::Colour) text += "\x1b[31m";
        if (ascii) {
            text += bytes;
        } else {
            text += Cp932ToUtf8(bytes);
        }
        if (changed && marking == ChangeMarking::Colour) text += "\x1b[0m";
        // One terminal column per byte: a double-byte character is two bytes and shows wide.
        cursor = std::max(cursor, p.column) + bytes.size();
        if (changed && marking == ChangeMarking::Marker) {
            text += '*';
            ++cursor;
        }
        const bool rowEnds = i + 1 == placed.size() || placed[i + 1].row != p.row;
        if (rowEnds) {
            text += '\n';
            cursor = 0;
        }
    }
}

void WriteDumpText(const ViewState& view, const DumpBuffer& dump, Address dumpAddress, int addressDigits,
                   ChangeMarking marking, std::ostream& out)
{
    // Painted in slices of rows so that a large region never needs its whole paint list at once;
    // each slice after the first leaves out its header row.
    constexpr std::uint32_t kSliceRows = 4096;
    ViewState state = view;
    const TextColumns columns(ComputeDumpGeometry(state, addressDigits), marking == ChangeMarking::Marker);
    const Address n = dump.current.length();
    const std::uint32_t b = std::max<std::uint32_t>(state.bytesPerLine, 1);
    const Address lines = n == 0 ? 0 : (n - 1 + state.shiftBytes) / b + 1;
    PaintList list;
    std::string text;
    Address v = 0;
    do {
        PaintInputs in;
        in.dump = &dump;
        in.dumpAddress = dumpAddress;
        in.v = static_cast<std::uint32_t>(v);
        in.h = 0;
        in.visibleLines = static_cast<std::int32_t>(kSliceRows);
        in.addressDigits = addressDigits;
        PaintDump(state, in, list);
        text.clear();
        WritePaintRows(list, columns, marking, v == 0 ? 0 : DumpRowY(0), text);
        out << text;
        v += kSliceRows;
    } while (v < lines && v <= 0xFFFFFFFFu);
}

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kDumpUsage =
    "Usage: kestrelux-cli dump PID ADDRESS [OPTIONS]\n"
    "Prints the dump window of the region that holds ADDRESS (from the region's start), one line\n"
    "per display row, as the hex dump view paints it: address, hexadecimal bytes, characters\n"
    "(code page 932 shown as UTF-8), 32-bit little-endian words, decimal bytes.\n"
    "\n"
    "Options:\n"
    "  --bytes-per-line N   bytes per line, 8 to 128 (default 16)\n"
    "  --shift S            lead-in positions before the first byte, 0 to N-1 (default 0)\n"
    "  --columns LIST       the columns to show, comma-separated from hex,char,dword,dec\n"
    "                       (default all; 'none' shows the address column only)\n"
    "  --previous FILE      compares with bytes saved earlier by 'kestrelux-cli read PID ADDRESS > FILE'\n"
    "                       (the file's first byte is the byte at ADDRESS) and marks every changed\n"
    "                       byte: red on a terminal, otherwise a '*' right after its hex, word and\n"
    "                       decimal cells\n"
    "\n"
    "ADDRESS is hexadecimal, with or without 0x; PID is decimal.\n";

int Fail(std::ostream& err, int status, std::string_view message)
{
    err << "kestrelux-cli: dump: " << message << '\n';
    return status;
}

template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base)
{
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct DumpOptions {
    ProcessId pid = 0;
    Address address = 0;
    std::uint32_t bytesPerLine = 16;
    std::uint32_t shift = 0;
    bool showHex = true;
    bool showChar = true;
    bool showDword = true;
    bool showDecimal = true;
    std::optional<std::string> previousFile;
};

bool ParseColumns(std::string_view list, DumpOptions& options, std::string& bad)
{
    options.showHex = options.showChar = options.showDword = options.showDecimal = false;
    if (list == "none") return true;
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name == "hex") {
            options.showHex = true;
        } else if (name == "char") {
            options.showChar = true;
        } else if (name == "dword") {
            options.showDword = true;
        } else if (name == "dec") {
            options.showDecimal = true;
        } else {
            bad = std::string(name);
            return false;
        }
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// 0 when the options are good, else the exit status after the one-line message.
int ParseDumpArgs(const std::vector<std::string>& args, DumpOptions& options, std::ostream& err)
{
    std::vector<std::string_view> positional;
    bool shiftGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            positional.push_back(arg);
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const bool takesValue =
            name == "--bytes-per-line" || name == "--shift" || name == "--columns" || name == "--previous";
        if (!takesValue) return Fail(err, kExitUsage, "unknown option '" + ShownArgument(name) + "'; try dump --help");
        if (!value) {
            if (i + 1 >= args.size()) return Fail(err, kExitUsage, "option " + ShownArgument(name) + " needs a value");
            value = args[++i];
        }
        if (name == "--bytes-per-line") {
            const auto n = ParseNumber<std::uint32_t>(*value, 10);
            if (!n || *n < 8 || *n > 128)
                return Fail(err, kExitUsage,
                            "invalid --bytes-per-line '" + ShownArgument(*value) + "' (a number from 8 to 128)");
            options.bytesPerLine = *n;
        } else if (name == "--shift") {
            const auto s = ParseNumber<std::uint32_t>(*value, 10);
            if (!s) return Fail(err, kExitUsage, "invalid --shift '" + ShownArgument(*value) + "' (a number from 0)");
            options.shift = *s;
            shiftGiven = true;
        } else if (name == "--columns") {
            std::string bad;
            if (!ParseColumns(*value, options, bad))
                return Fail(
                    err, kExitUsage,
                    "invalid column '" + ShownArgument(bad) + "' in --columns (use hex,char,dword,dec or none)");
        } else {
            if (value->empty()) return Fail(err, kExitUsage, "option --previous needs a file name");
            options.previousFile = std::string(*value);
        }
    }
    if (shiftGiven && options.shift >= options.bytesPerLine)
        return Fail(err, kExitUsage,
                    "invalid --shift " + std::to_string(options.shift) + " (must be below the " +
                        std::to_string(options.bytesPerLine) + " bytes per line)");
    if (positional.size() != 2) return Fail(err, kExitUsage, "usage: dump PID ADDRESS [OPTIONS]; try dump --help");
    const auto pid = ParseNumber<ProcessId>(positional[0], 10);
    if (!pid || *pid == 0)
        return Fail(err, kExitUsage,
                    "invalid process id '" + ShownArgument(positional[0]) + "' (a decimal number above 0)");
    const auto address = ParseNumber<Address>(positional[1], 16);
    if (!address || positional[1].size() > 18)
        return Fail(err, kExitUsage,
                    "invalid address '" + ShownArgument(positional[1]) + "' (hexadecimal, with or without 0x)");
    options.pid = *pid;
    options.address = *address;
    return 0;
}

// The previous image: the saved bytes from the offset of ADDRESS on, at most to the window's end,
// and the window's own bytes before it (so they count as unchanged).
bool LoadPrevious(SavedBytesFile& file, Address at, DumpBuffer& dump, std::string& error)
{
    const Address n = dump.current.length();
    const Address room = at < n ? n - at : 0;
    std::vector<std::uint8_t> bytes;
    if (!file.Read(static_cast<std::size_t>(room), bytes, error)) return false;
    const Address size = at + bytes.size();
    dump.previous.Release();
    if (size == 0) return true;
    if (!dump.previous.Allocate(size)) {
        error = "out of memory";
        return false;
    }
    std::memcpy(dump.previous.mutableData(), dump.current.data(), static_cast<std::size_t>(std::min(at, n)));
    if (!bytes.empty()) std::memcpy(dump.previous.mutableData() + at, bytes.data(), bytes.size());
    dump.previous.SetLength(size);
    return true;
}

}  // namespace

int RunDumpCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour)
{
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        out << kDumpUsage;
        return 0;
    }
    DumpOptions options;
    if (const int status = ParseDumpArgs(args, options, err); status != 0) return status;

    SavedBytesFile previous;
    if (options.previousFile) {
        // Opened before the process is touched, so a typo costs no walk.
        std::string error;
        if (!previous.Open(*options.previousFile, error))
            return Fail(err, kExitFailure, "cannot open '" + ShownArgument(*options.previousFile) + "': " + error);
    }

    CKestreluxDoc doc;
    (void)doc.SelectOrRefreshProcess(options.pid);
    MemorySource& source = doc.CurrentSource();
    if (source.regionCount() == 0)
        return Fail(err, kExitFailure,
                    "cannot open process " + std::to_string(options.pid) + " (no such process, or no ptrace rights)");
    const int digits = source.AddressDigits();
    const RegionEntry* region = nullptr;
    for (const RegionEntry& r : source.regions) {
        if (options.address >= r.baseAddress && options.address - r.baseAddress < r.size) {
            region = &r;
            break;
        }
    }
    if (region == nullptr)
        return Fail(err, kExitFailure, "no region holds address " + FormatDumpAddress(options.address, digits));
    const Address base = region->baseAddress;
    if (doc.ReadDumpWindow(base) != 1 || source.dump.current.length() == 0)
        return Fail(err, kExitFailure, "cannot read the region at " + FormatDumpAddress(base, digits));

    if (options.previousFile) {
        std::string error;
        if (!LoadPrevious(previous, options.address - base, source.dump, error))
            return Fail(err, kExitFailure, "cannot read '" + ShownArgument(*options.previousFile) + "': " + error);
    }

    ViewState view;
    view.bytesPerLine = options.bytesPerLine;
    view.shiftBytes = options.shift;
    view.showHex = options.showHex;
    view.showChar = options.showChar;
    view.showDword = options.showDword;
    view.showDecimal = options.showDecimal;
    const ChangeMarking marking = !options.previousFile ? ChangeMarking::None
                                  : colour              ? ChangeMarking::Colour
                                                        : ChangeMarking::Marker;
    WriteDumpText(view, source.dump, doc.DumpAddress(), digits, marking, out);
    out.flush();
    if (!out) return Fail(err, kExitFailure, "cannot write the output");
    return 0;
}

}  // namespace kx
