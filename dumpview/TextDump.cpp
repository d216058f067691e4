/*
 * Turns the hex dump view into terminal text and runs the dump command that prints it. TextColumns
 * maps each painted cell's pixel x to a terminal column, and WritePaintRows lays a paint list out
 * on those columns, one line per row. WriteDumpText pushes a whole in-memory buffer through
 * TextDumpStream. RunDumpCommand parses the arguments and opens the saved file before touching the
 * process, then finds the region holding ADDRESS, either locally or through a linked document, and
 * streams that region from its start into a TextDumpStream. The saved file is read strictly in
 * order through SavedBytesReader and PreviousFile, so the stream must ask for previous bytes by
 * rising offset.
 */
#include "dumpview/TextDump.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>

#include "document/KestreluxDoc.h"
#include "dumpview/CharEncoding.h"
#include "dumpview/Cp932.h"
#include "dumpview/SavedBytes.h"
#include "dumpview/TextDumpStream.h"
#include "platform/ProcfsProcessServices.h"
#include "ui/Language.h"
#include "ui/TerminalText.h"

namespace kx {

TextColumns::TextColumns(const DumpGeometry& g, bool markerSlots)
{
    const std::uint32_t b = g.bytesPerLine;
    // slot adds one column per cell for the '*' change marker, so marked rows keep every later
    // cell in the same place relative to each other.
    const std::size_t slot = markerSlots ? 1 : 0;
    columns_.emplace_back(0, 0);
    // The address column is at least seven wide, followed by two spaces. Worked: 8 address digits,
    // 16 bytes per line and no slots give hex cells at columns 10, 13 up to 55, the Character
    // column at 59 and the first word cell at 77.
    std::size_t next = static_cast<std::size_t>(std::max(g.addressDigits, 7)) + 2;
    if (g.showHex) {
        // Each hex cell is two digits and a space, plus the slot; the group ends with one more
        // space.
        for (std::uint32_t j = 0; j < b; ++j) columns_.emplace_back(g.HexCellX(j), next + (3 + slot) * j);
        next += (3 + slot) * b + 1;
    }
    if (g.showChar) {
        columns_.emplace_back(g.xChar, next);
        next += std::max<std::size_t>(b, 9) + 2;  // "Character" is nine wide
    }
    if (g.showDword) {
        // Word cells are eight hex digits and a space, plus the slot.
        for (std::uint32_t c = 0; c < g.wordCells; ++c) columns_.emplace_back(g.WordCellX(c), next + (9 + slot) * c);
        next += (9 + slot) * g.wordCells + 1;
    }
    if (g.showDecimal) {
        // Decimal cells are three wide and a space; as the last group, next is not advanced after
        // them.
        for (std::uint32_t j = 0; j < b; ++j) columns_.emplace_back(g.DecCellX(j), next + (4 + slot) * j);
    }
    // Sorted by pixel x for the binary search in ColumnOf; the stable sort keeps the first-added
    // entry first when two cells share an x, and that is the one lower_bound finds.
    std::stable_sort(columns_.begin(), columns_.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
}

std::size_t TextColumns::ColumnOf(std::int32_t x) const
{
    // An exact match on a cell's pixel x gives that cell's terminal column; any other x falls to
    // the scale below.
    const auto it = std::lower_bound(columns_.begin(), columns_.end(), x,
                                     [](const auto& entry, std::int32_t value) { return entry.first < value; });
    if (it != columns_.end() && it->first == x) return it->second;
    // Not a cell of this geometry: place it by the pixel scale, a character per 100/12 px.
    return x <= 0 ? 0 : static_cast<std::size_t>((static_cast<std::int64_t>(x) * 12 + 50) / 100);
}

// Outputs are placed by row (y divided by kRowPitch) and terminal column, then written in that
// order with spaces padding up to each column. Only rows that hold an output produce a line, so a
// row with nothing drawn prints no blank line.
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
        // Outputs above firstY and at negative y are left out of the text.
        if (o.y < firstY || o.y < 0) continue;
        placed.push_back({o.y / kRowPitch, columns.ColumnOf(o.x), i});
    }
    // The index breaks ties, so among outputs at one place the one drawn last sorts last, which
    // the skip below relies on.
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
        // When earlier text already ran past this column, no padding is added and the text follows
        // straight on.
        if (p.column > cursor) text.append(p.column - cursor, ' ');
        const std::string_view bytes = list.Text(o);
        // Pure ASCII is copied as is; other bytes are taken as code page 932 and converted, unless
        // the output is marked UTF-8, whose grid text is converted for the terminal and reports
        // its own width.
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
        const bool changed = o.text == dump_colour::kChanged;
        // ANSI red for a changed byte, reset after its text.
        if (changed && marking == ChangeMarking::Colour) text += "\x1b[31m";
        // One terminal column per byte: a double-byte character is two bytes and shows wide.
        std::size_t width = bytes.size();
        if (o.utf8) {
            width = AppendGridAsTerminal(bytes, text);
        } else if (ascii) {
            text += bytes;
        } else {
            text += Cp932ToUtf8(bytes);
        }
        if (changed && marking == ChangeMarking::Colour) text += "\x1b[0m";
        // The cursor counts terminal columns from the wider of where the text began and the column
        // asked for.
        cursor = std::max(cursor, p.column) + width;
        // The marker takes the column kept free by the marker slot in TextColumns.
        if (changed && marking == ChangeMarking::Marker) {
            text += '*';
            ++cursor;
        }
        // A newline follows the last output of a row, and the next row pads from column 0.
        const bool rowEnds = i + 1 == placed.size() || placed[i + 1].row != p.row;
        if (rowEnds) {
            text += '\n';
            cursor = 0;
        }
    }
}

// Streams the current image in one Feed and then calls Finish. The previous-bytes callback copies
// from the previous image at the same offset and returns fewer bytes, down to none, where that
// image is shorter. If Feed reports a failed stream, Finish is skipped.
void WriteDumpText(const ViewState& view, const DumpBuffer& dump, Address dumpAddress, int addressDigits,
                   ChangeMarking marking, std::ostream& out)
{
    const DumpImage& current = dump.current;
    const DumpImage& previous = dump.previous;
    TextDumpStream stream(view, dumpAddress, addressDigits, marking, out,
                          [&previous](Address offset, const std::uint8_t*, std::size_t count, std::uint8_t* into) {
                              if (offset >= previous.length()) return std::size_t{0};
                              const auto n =
                                  static_cast<std::size_t>(std::min<Address>(count, previous.length() - offset));
                              std::memcpy(into, previous.data() + offset, n);
                              return n;
                          });
    if (current.length() > 0 && !stream.Feed(current.data(), static_cast<std::size_t>(current.length()))) return;
    (void)stream.Finish();
}

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The region is read in pieces of this size and printed as they come.
constexpr std::size_t kDumpChunk = std::size_t{1} << 20;

constexpr std::string_view kDumpUsage =
    "Usage: kestrelux-cli dump PID ADDRESS [OPTIONS]\n"
    "Prints the dump window of the region that holds ADDRESS (from the region's start), one line\n"
    "per display row, as the hex dump view paints it: address, hexadecimal bytes, characters\n"
    "(shown as UTF-8), 32-bit little-endian words, decimal bytes.\n"
    "\n"
    "Options:\n"
    "  --bytes-per-line N   bytes per line, 8 to 128 (default 16)\n"
    "  --shift S            lead-in positions before the first byte, 0 to N-1 (default 0)\n"
    "  --columns LIST       the columns to show, comma-separated from hex,char,dword,dec\n"
    "                       (default all; 'none' shows the address column only)\n"
    "  --encoding ENC       how the characters are read: cp932, utf-8, utf-16le or ascii\n"
    "                       (default cp932, or utf-8 in an English locale); a character is shown\n"
    "                       where its first byte is, invalid bytes as '.'\n"
    "  --previous FILE      compares with bytes saved earlier by 'kestrelux-cli read PID ADDRESS > FILE'\n"
    "                       (the file's first byte is the byte at ADDRESS) and marks every changed\n"
    "                       byte: red on a terminal, otherwise a '*' right after its hex, word and\n"
    "                       decimal cells\n"
    "\n"
    "ADDRESS is hexadecimal, with or without 0x; PID is decimal.\n";

// Every failure is one line on err with the command's prefix; the status is passed through so
// callers can return the call directly.
int Fail(std::ostream& err, int status, std::string_view message)
{
    err << "kestrelux-cli: dump: " << message << '\n';
    return status;
}

// Parses the whole text as a number in base, rejecting empty text, any trailing character and a
// value that overflows T. In base 16 a 0x or 0X prefix is dropped only when digits follow it:
// '0x1F' gives 31, while '0x' alone parses as 0 with 'x' left over and fails.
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

// Defaults match the usage text: 16 bytes per line, no shift, all four columns, and the encoding
// the current language gives.
struct DumpOptions {
    ProcessId pid = 0;
    Address address = 0;
    std::uint32_t bytesPerLine = 16;
    std::uint32_t shift = 0;
    bool showHex = true;
    bool showChar = true;
    bool showDword = true;
    bool showDecimal = true;
    TextEncoding encoding = DefaultTextEncoding(CurrentLanguage());
    std::optional<std::string> previousFile;
};

// Each --columns replaces the whole set: all four columns are cleared before the list turns the
// named ones on. Names may repeat. An empty name, as in an empty list or a trailing comma, is
// reported as bad with empty text.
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
        // Anything not starting with two dashes is positional, including a lone '-'.
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            positional.push_back(arg);
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Both --name=value and --name value are accepted; in the second form the next argument is
        // the value even if it starts with dashes.
        if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const bool takesValue = name == "--bytes-per-line" || name == "--shift" || name == "--columns" ||
                                name == "--encoding" || name == "--previous";
        if (!takesValue) return Fail(err, kExitUsage, "unknown option '" + ShownArgument(name) + "'; try dump --help");
        if (!value) {
            if (i + 1 >= args.size()) return Fail(err, kExitUsage, "option " + ShownArgument(name) + " needs a value");
            value = args[++i];
        }
        // A repeated option overrides its earlier value.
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
        } else if (name == "--encoding") {
            const auto encoding = ParseTextEncoding(*value);
            if (!encoding)
                return Fail(err, kExitUsage,
                            "invalid --encoding '" + ShownArgument(*value) + "' (cp932, utf-8, utf-16le or ascii)");
            options.encoding = *encoding;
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
    // The shift is checked after every option is read, so --shift and --bytes-per-line may come in
    // either order. With 16 bytes per line, a shift of 15 passes and 16 fails.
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
    // The length limit allows '0x' and sixteen digits; from_chars accepts leading zeros, so a
    // longer text of small value is rejected here rather than parsed.
    if (!address || positional[1].size() > 18)
        return Fail(err, kExitUsage,
                    "invalid address '" + ShownArgument(positional[1]) + "' (hexadecimal, with or without 0x)");
    options.pid = *pid;
    options.address = *address;
    return 0;
}

// The saved bytes, read straight through as the dump streams: the stream asks for its pieces in
// order, so no more is read than the region needs (a device without end is fine) and a pipe works
// as well as a file. The first piece is read at once, so an unreadable file fails before any
// output.
class SavedBytesReader {
public:
    // Reads up to kHeadBytes at once. A short first read means the file has already ended, so Next
    // never tries the file again.
    [[nodiscard]] bool Open(const std::string& path, std::string& error)
    {
        if (!file_.Open(path, error)) return false;
        head_.resize(kHeadBytes);
        std::size_t got = 0;
        if (!file_.ReadNext(head_.data(), head_.size(), got, error)) return false;
        head_.resize(got);
        ended_ = got < kHeadBytes;
        return true;
    }

    // The next count bytes of the file into into; fewer at its end or after an error.
    std::size_t Next(std::uint8_t* into, std::size_t count)
    {
        std::size_t n = 0;
        // Bytes held from Open are served first, then the rest comes from the file.
        if (used_ < head_.size()) {
            n = std::min(count, head_.size() - used_);
            std::memcpy(into, head_.data() + used_, n);
            used_ += n;
        }
        if (n == count || ended_) return n;
        std::size_t got = 0;
        // A failed read keeps its message in error_, which PreviousStatus reports later. Both a
        // failure and a short read end the file for all later calls.
        if (!file_.ReadNext(into + n, count - n, got, error_)) ended_ = true;
        if (got < count - n) ended_ = true;
        return n + got;
    }

    [[nodiscard]] const std::string& Error() const { return error_; }

private:
    static constexpr std::size_t kHeadBytes = 4096;
    SavedBytesFile file_;
    std::vector<std::uint8_t> head_;
    // How many of the head bytes Next has handed out.
    std::size_t used_ = 0;
    bool ended_ = false;
    std::string error_;
};

// The previous image: the saved bytes from the offset of ADDRESS on, the window's own bytes
// before it (so they count as unchanged).
class PreviousFile {
public:
    PreviousFile(SavedBytesReader& file, Address at) : file_(file), at_(at) {}

    // Gives the previous bytes for count bytes at a region offset. Offsets before at_ copy the
    // current bytes. From at_ on, the file is read only when the request continues exactly where
    // the last one stopped; otherwise only the copied part is returned. Worked: with at_ = 0x30, a
    // first call at offset 0 for 0x100 bytes copies 0x30 and reads 0xD0 from the file. A call at
    // 0x100 then continues, since 0x100 - 0x30 = 0xD0 = position_.
    std::size_t operator()(Address offset, const std::uint8_t* current, std::size_t count, std::uint8_t* into)
    {
        std::size_t n = 0;
        if (offset < at_) {
            n = static_cast<std::size_t>(std::min<Address>(count, at_ - offset));
            std::memcpy(into, current, n);
        }
        if (n == count || offset + n - at_ != position_) return n;
        const std::size_t got = file_.Next(into + n, count - n);
        position_ += got;
        return n + got;
    }

private:
    SavedBytesReader& file_;
    Address at_;
    // File bytes handed out so far, counted from at_.
    Address position_ = 0;
};

// A saved file that failed part-way marks fewer changes than it should: say so.
int PreviousStatus(const DumpOptions& options, const SavedBytesReader& previousFile, std::ostream& err)
{
    if (!options.previousFile || previousFile.Error().empty()) return 0;
    return Fail(err, kExitFailure,
                "cannot read '" + ShownArgument(*options.previousFile) + "': " + previousFile.Error());
}

// Builds the stream for a region starting at base from the parsed options. Marking is off without
// --previous, colour on a terminal, and '*' markers otherwise. The previous-bytes callback refers
// to previousFile, which must outlive the stream; its at_ is the offset of ADDRESS inside the
// region.
TextDumpStream MakeStream(const DumpOptions& options, SavedBytesReader& previousFile, Address base, int digits,
                          bool colour, std::ostream& out)
{
    ViewState view;
    view.bytesPerLine = options.bytesPerLine;
    view.shiftBytes = options.shift;
    view.showHex = options.showHex;
    view.showChar = options.showChar;
    view.showDword = options.showDword;
    view.showDecimal = options.showDecimal;
    view.charEncoding = options.encoding;
    const ChangeMarking marking = !options.previousFile ? ChangeMarking::None
                                  : colour              ? ChangeMarking::Colour
                                                        : ChangeMarking::Marker;
    TextDumpStream::PreviousBytes previous;
    if (options.previousFile) previous = PreviousFile(previousFile, options.address - base);
    return TextDumpStream(view, base, digits, marking, out, std::move(previous));
}

// A peer answers no single-address query and sends a region whole: its map names the region and
// the document reads it, as the desktop program does.
int DumpThroughDocument(CKestreluxDoc& doc, const DumpOptions& options, SavedBytesReader& previousFile,
                        std::ostream& out, std::ostream& err, bool colour)
{
    (void)doc.SelectOrRefreshProcess(options.pid);
    // The process is judged by its region list: with no regions, the document's remote failure
    // line is reported, or a general message when that line is empty.
    MemorySource& source = doc.CurrentSource();
    if (source.regionCount() == 0) {
        const std::string failure = doc.RemoteFailureLine();
        return Fail(err, kExitFailure,
                    !failure.empty() ? failure
                                     : "process " + std::to_string(options.pid) +
                                           " cannot be opened on the remote machine (gone, or no rights there)");
    }
    const int digits = source.AddressDigits();
    // The dump covers the whole region holding ADDRESS, from its base, not from ADDRESS.
    const RegionEntry* region = source.RegionHolding(options.address);
    if (region == nullptr)
        return Fail(err, kExitFailure, "no region holds address " + FormatDumpAddress(options.address, digits));
    const Address base = region->baseAddress;
    // The region's bytes are dumped as they arrive; the client holds a few windows of them.
    TextDumpStream stream = MakeStream(options, previousFile, base, digits, colour, out);
    // Each piece arriving is fed straight to the stream, and Feed's result is returned to
    // StreamRegion.
    const auto end = doc.RemoteSource().StreamRegion(
        options.pid, base, [&stream](const std::uint8_t* bytes, std::size_t size) { return stream.Feed(bytes, size); });
    // A remote failure line is checked first and wins over the other outcomes. The rows already
    // written are flushed before the message, which gives the byte count when some bytes arrived.
    if (const std::string failure = doc.RemoteFailureLine(); !failure.empty()) {
        out.flush();
        return Fail(err, kExitFailure,
                    end.delivered == 0 ? failure : failure + " (after " + std::to_string(end.delivered) + " bytes)");
    }
    if (end.stopped) return Fail(err, kExitFailure, "cannot write the output");
    // A zero result is a read failure: nothing delivered means the region could not be read,
    // otherwise the message says how far it got.
    if (end.result == 0) {
        out.flush();
        return Fail(err, kExitFailure,
                    end.delivered == 0 ? "cannot read the region at " + FormatDumpAddress(base, digits)
                                       : "the region at " + FormatDumpAddress(base, digits) +
                                             " failed part-way on the remote machine after " +
                                             std::to_string(end.delivered) + " bytes (those from the failure on are zeros)");
    }
    // Finish writes the last, possibly partial, row. A saved-file read error is reported only
    // after a dump that otherwise succeeded.
    const bool finished = stream.Finish();
    out.flush();
    if (!finished || !out) return Fail(err, kExitFailure, "cannot write the output");
    return PreviousStatus(options, previousFile, err);
}

}  // namespace

// Help anywhere in the arguments wins, even as an option's value, and prints the usage on out with
// status 0. After parsing and opening the saved file, a linked document takes the remote path.
// Otherwise the local source queries only the region at ADDRESS and streams it in kDumpChunk
// pieces.
int RunDumpCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour,
                   CKestreluxDoc* given)
{
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        out << kDumpUsage;
        return 0;
    }
    DumpOptions options;
    if (const int status = ParseDumpArgs(args, options, err); status != 0) return status;

    SavedBytesReader previousFile;
    if (options.previousFile) {
        // Opened and tried before the process is touched, so a typo or an unreadable file costs no
        // read and prints nothing else.
        std::string error;
        if (!previousFile.Open(*options.previousFile, error))
            return Fail(err, kExitFailure, "cannot open '" + ShownArgument(*options.previousFile) + "': " + error);
    }

    if (given != nullptr) return DumpThroughDocument(*given, options, previousFile, out, err, colour);

    CKestreluxDoc doc;
    const LocalMemorySource& source = doc.LocalSource();
    std::string name;
    // The name itself is not used here; a result other than 1 is reported as the process failing
    // to open.
    if (source.GetProcessNameOf(options.pid, name) != 1)
        return Fail(err, kExitFailure, DescribeOpenFailure(options.pid));
    const int digits = source.AddressDigits();
    // One query names the region; a walk of the whole process is not needed for one address.
    RegionInfo region;
    if (source.QueryRegionAt(options.pid, options.address, region) != 1)
        return Fail(err, kExitFailure, DescribeOpenFailure(options.pid));
    // An unmapped address and an unreadable region get different lead words, each followed by the
    // access problem's text.
    if (const AccessProblem problem = RegionAccess(region); problem != AccessProblem::kNone) {
        const std::string why =
            problem == AccessProblem::kNotMapped ? "no region holds address " : "cannot read the region at ";
        return Fail(err, kExitFailure,
                    why + FormatDumpAddress(options.address, digits) + ": " + std::string(AccessProblemText(problem)));
    }
    const Address base = region.regionStart;

    TextDumpStream stream = MakeStream(options, previousFile, base, digits, colour, out);
    const StreamResult result = source.StreamRegionBytes(
        options.pid, base, kDumpChunk,
        [&stream](const std::uint8_t* bytes, std::size_t size) { return stream.Feed(bytes, size); });
    // A kStopped result is reported as an output failure and returns without Finish.
    if (result.problem == AccessProblem::kStopped) return Fail(err, kExitFailure, "cannot write the output");
    // Finish runs before any read problem is reported, so the rows that did arrive, including a
    // final partial row, are printed first.
    const bool finished = stream.Finish();
    if (result.problem != AccessProblem::kNone) {
        return Fail(err, kExitFailure,
                    "the region at " + FormatDumpAddress(base, digits) + " stopped after " +
                        std::to_string(result.delivered) + " bytes: " + std::string(AccessProblemText(result.problem)));
    }
    out.flush();
    if (!finished || !out) return Fail(err, kExitFailure, "cannot write the output");
    return PreviousStatus(options, previousFile, err);
}

}  // namespace kx
