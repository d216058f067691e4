/*
 * Cuts the text of /proc/PID/smaps into blocks, each a maps line with its figures, as that text is
 * read. SmapsParser splits the pieces it is fed into lines, keeping a line cut between pieces in
 * partial_, and hands each finished block to a sink that may stop the parse; an optional head
 * filter skips blocks before they are parsed. SmapsSearch drives a parser whose filter and sink
 * watch the ascending heads for one address. ReadPieces feeds the file to either reader in 16 KiB
 * reads, so ReadSmapsEntry stops reading once the answer is known while ReadSmapsEntries parses
 * the whole file.
 */
#include "platform/Smaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/UniqueFd.h"

namespace kx {

namespace {

// One read of the kernel's text; the kernel makes as many blocks as fit, so this also bounds how
// far a search reads past its mapping (a block is about a kilobyte).
constexpr std::size_t kReadPiece = 16 * 1024;

// Upper-case hex is not accepted, so a key line such as "Rss:" or "KernelPageSize:" never opens a
// block.
bool IsHeadStart(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Pairs a key with a pointer to the MappingFigures field it fills, so TakeFigure stores any of the
// five keys with one loop.
struct FigureKey {
    std::string_view key;
    std::uint64_t MappingFigures::*field;
};
constexpr std::array kFigureKeys{
    FigureKey{"Rss", &MappingFigures::rss},
    FigureKey{"Pss", &MappingFigures::pss},
    FigureKey{"Private_Dirty", &MappingFigures::privateDirty},
    FigureKey{"Shared_Dirty", &MappingFigures::sharedDirty},
    FigureKey{"Swap", &MappingFigures::swap},
};

// "Key:   1234 kB": the figure for one of our keys; other keys and malformed values change nothing.
void TakeFigure(std::string_view line, MappingFigures& figures)
{
    // Trace: "Rss:   1234 kB" gives key "Rss", the spaces are skipped, the digits stop at the
    // space before "kB", and rss becomes 1234.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    for (const FigureKey& k : kFigureKeys) {
        if (k.key != key) continue;
        std::size_t pos = colon + 1;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
            const auto d = static_cast<std::uint64_t>(line[pos] - '0');
            // A value that would pass UINT64_MAX leaves the field as it was rather than wrapping.
            if (value > (UINT64_MAX - d) / 10) return;
            value = value * 10 + d;
            ++digits;
            ++pos;
        }
        // A key with no digits after it, such as "Rss: kB", changes nothing.
        if (digits == 0) return;
        figures.*k.field = value;
        return;
    }
}

}  // namespace

SmapsParser::SmapsParser(BlockSink sink, HeadFilter filter) : sink_(std::move(sink)), filter_(std::move(filter)) {}

// Resetting entry_ after the move starts the next block from a fresh entry; once the sink refuses
// a block, stopped_ stays set and every later Feed returns false.
bool SmapsParser::Flush()
{
    if (!inBlock_) return true;
    inBlock_ = false;
    if (!sink_(std::move(entry_))) stopped_ = true;
    entry_ = SmapsEntry{};
    return !stopped_;
}

bool SmapsParser::Line(std::string_view line)
{
    // A head ends the previous block, so a block runs from its head to the next head or to Finish.
    if (!line.empty() && IsHeadStart(line.front())) {
        if (!Flush()) return false;
        Address start = 0;
        Address end = 0;
        // Flush has already cleared inBlock_, so the lines under a head whose range cannot be read
        // are dropped.
        if (!ParseMapsRange(line, start, end)) return true;
        if (filter_ && !filter_(start, end)) return !stopped_;
        // A range that parses but a line that does not still leaves inBlock_ false, skipping the
        // block.
        inBlock_ = ParseMapsLine(line, entry_.mapping);
        return true;
    }
    // Lines before the first head and lines of a skipped block fall here and are ignored.
    if (inBlock_) TakeFigure(line, entry_.figures);
    return true;
}

bool SmapsParser::Feed(std::string_view piece)
{
    if (stopped_) return false;
    while (!piece.empty()) {
        const void* nl = std::memchr(piece.data(), '\n', piece.size());
        // No newline in the piece: all of it waits in partial_, so one line may span several
        // pieces.
        if (nl == nullptr) {
            partial_.append(piece);
            return true;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data());
        bool going = true;
        if (!partial_.empty()) {
            partial_.append(piece.substr(0, length));
            going = Line(partial_);
            partial_.clear();
        } else {
            going = Line(piece.substr(0, length));
        }
        if (!going) {
            stopped_ = true;
            return false;
        }
        // The extra byte drops the newline itself.
        piece.remove_prefix(length + 1);
    }
    return true;
}

void SmapsParser::Finish()
{
    if (stopped_) return;
    // A last line without a newline is still processed; partial_ is cleared after the move because
    // a moved-from string holds no guaranteed value.
    if (!partial_.empty()) {
        const std::string last = std::move(partial_);
        partial_.clear();
        if (!Line(last)) return;
    }
    (void)Flush();
}

std::vector<SmapsEntry> ParseSmaps(std::string_view text)
{
    std::vector<SmapsEntry> entries;
    // The sink never refuses, so the parse runs to the end and Feed's result carries nothing.
    SmapsParser parser([&entries](SmapsEntry&& entry) {
        entries.push_back(std::move(entry));
        return true;
    });
    (void)parser.Feed(text);
    parser.Finish();
    return entries;
}

SmapsSearch::SmapsSearch(Address address)
    : address_(address),
      parser_(
          [this](SmapsEntry&& entry) {
              // A block reaches the sink only when the next head or Finish flushes it, and the
              // filter lets through only the block holding address_, so the first block handed
              // over is the answer; false stops the parse.
              found_ = std::move(entry);
              state_ = State::kFound;
              return false;
          },
          [this](Address start, Address end) {
              // Heads ascend, so once one starts above address_, no later block can hold it.
              if (start > address_) {
                  state_ = State::kNotMapped;
                  return false;
              }
              // Only start <= address_ < end is kept: with address_ 0x1500, head 1000-2000 is
              // kept, head 0800-1000 is skipped, and head 3000-4000 before any match gives
              // kNotMapped.
              return address_ < end;
          })
{
}

bool SmapsSearch::Feed(std::string_view piece)
{
    if (state_ != State::kReading) return false;
    // The parser keeps going after a filter sets kNotMapped, so the state, not only the parser,
    // tells the caller to stop.
    return parser_.Feed(piece) && state_ == State::kReading;
}

void SmapsSearch::Finish()
{
    if (state_ != State::kReading) return;
    parser_.Finish();
    // Finish flushes a block that ends the text, which would have set kFound; still reading means
    // no block held the address.
    if (state_ == State::kReading) state_ = State::kNotMapped;
}

namespace {

// Hands the file to reader (a SmapsParser or a SmapsSearch) a piece at a time, until it wants no
// more or the text ends; false when the file cannot be opened or a read fails.
template <typename Reader>
bool ReadPieces(ProcessId pid, Reader& reader, std::size_t* bytesRead)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/smaps", pid);
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    // One 16 KiB buffer per thread: it stays off the stack, and calls on different threads never
    // share it.
    thread_local std::array<char, kReadPiece> buffer;
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        // Updated after each read, so a search that stops early counts only the text it read.
        if (bytesRead != nullptr) *bytesRead = total;
        // A reader that wants no more is a success: the rest of the file is left unread and Finish
        // is not called.
        if (!reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return true;
    }
    reader.Finish();
    return true;
}

}  // namespace

SmapsRead ReadSmapsEntry(ProcessId pid, Address address, SmapsEntry& out, std::size_t* bytesRead)
{
    // Zeroed first so a file that cannot be opened reports 0 bytes.
    if (bytesRead != nullptr) *bytesRead = 0;
    SmapsSearch search(address);
    if (!ReadPieces(pid, search, bytesRead)) return SmapsRead::kFailed;
    if (search.Result() != SmapsSearch::State::kFound) return SmapsRead::kNotMapped;
    out = search.Entry();
    return SmapsRead::kFound;
}

// On a failed read, out keeps the blocks parsed before the failure.
bool ReadSmapsEntries(ProcessId pid, std::vector<SmapsEntry>& out)
{
    out.clear();
    SmapsParser parser([&out](SmapsEntry&& entry) {
        out.push_back(std::move(entry));
        return true;
    });
    return ReadPieces(pid, parser, nullptr);
}

MappingDetail DetailOf(const MapsLine& line)
{
    MappingDetail d;
    // Copies the maps line into the MappingFacts part of the detail; the figures stay as
    // MappingDetail starts them.
    static_cast<MappingFacts&>(d) = line;
    return d;
}

MappingDetail DetailOf(const SmapsEntry& entry)
{
    MappingDetail d = DetailOf(entry.mapping);
    d.figures = entry.figures;
    return d;
}

}  // namespace kx
