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

bool IsHeadStart(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The range at the start of a head line; false when it is none.
bool HeadRange(std::string_view line, Address& start, Address& end)
{
    auto hex = [&line](std::size_t& pos, Address& value) {
        value = 0;
        const std::size_t first = pos;
        while (pos < line.size() && pos - first < 17) {
            const char c = line[pos];
            unsigned d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else {
                break;
            }
            value = value << 4 | d;
            ++pos;
        }
        return pos > first && pos - first <= 16;
    };
    std::size_t pos = 0;
    if (!hex(pos, start) || pos >= line.size() || line[pos] != '-') return false;
    ++pos;
    return hex(pos, end) && pos < line.size() && line[pos] == ' ';
}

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
            if (value > (UINT64_MAX - d) / 10) return;
            value = value * 10 + d;
            ++digits;
            ++pos;
        }
        if (digits == 0) return;
        figures.*k.field = value;
        return;
    }
}

}  // namespace

SmapsParser::SmapsParser(BlockSink sink, HeadFilter filter) : sink_(std::move(sink)), filter_(std::move(filter)) {}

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
    if (!line.empty() && IsHeadStart(line.front())) {
        if (!Flush()) return false;
        Address start = 0;
        Address end = 0;
        if (!HeadRange(line, start, end)) return true;
        if (filter_ && !filter_(start, end)) return !stopped_;
        inBlock_ = ParseMapsLine(line, entry_.mapping);
        return true;
    }
    if (inBlock_) TakeFigure(line, entry_.figures);
    return true;
}

bool SmapsParser::Feed(std::string_view piece)
{
    if (stopped_) return false;
    while (!piece.empty()) {
        const void* nl = std::memchr(piece.data(), '\n', piece.size());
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
        piece.remove_prefix(length + 1);
    }
    return true;
}

void SmapsParser::Finish()
{
    if (stopped_) return;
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
              found_ = std::move(entry);
              state_ = State::kFound;
              return false;
          },
          [this](Address start, Address end) {
              if (start > address_) {
                  state_ = State::kNotMapped;
                  return false;
              }
              return address_ < end;
          })
{
}

bool SmapsSearch::Feed(std::string_view piece)
{
    if (state_ != State::kReading) return false;
    return parser_.Feed(piece) && state_ == State::kReading;
}

void SmapsSearch::Finish()
{
    if (state_ != State::kReading) return;
    parser_.Finish();
    if (state_ == State::kReading) state_ = State::kNotMapped;
}

namespace {

// Reads the file a piece at a time, handing each to take until it returns false; false when the
// file cannot be opened or a read fails.
template <typename Take>
bool ReadPieces(ProcessId pid, Take&& take, std::size_t* bytesRead)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/smaps", pid);
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;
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
        if (bytesRead != nullptr) *bytesRead = total;
        if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(n)), false)) return true;
    }
    (void)take(std::string_view(), true);
    return true;
}

}  // namespace

SmapsRead ReadSmapsEntry(ProcessId pid, Address address, SmapsEntry& out, std::size_t* bytesRead)
{
    if (bytesRead != nullptr) *bytesRead = 0;
    SmapsSearch search(address);
    const bool read = ReadPieces(
        pid,
        [&search](std::string_view piece, bool end) {
            if (end) {
                search.Finish();
                return false;
            }
            return search.Feed(piece);
        },
        bytesRead);
    if (!read) return SmapsRead::kFailed;
    if (search.Result() != SmapsSearch::State::kFound) return SmapsRead::kNotMapped;
    out = search.Entry();
    return SmapsRead::kFound;
}

bool ReadSmapsEntries(ProcessId pid, std::vector<SmapsEntry>& out)
{
    out.clear();
    SmapsParser parser([&out](SmapsEntry&& entry) {
        out.push_back(std::move(entry));
        return true;
    });
    return ReadPieces(
        pid,
        [&parser](std::string_view piece, bool end) {
            if (end) {
                parser.Finish();
                return false;
            }
            return parser.Feed(piece);
        },
        nullptr);
}

MappingDetail DetailOf(const MapsLine& line)
{
    MappingDetail d;
    d.start = line.start;
    d.end = line.end;
    d.read = line.read;
    d.write = line.write;
    d.execute = line.execute;
    d.shared = line.shared;
    d.offset = line.offset;
    d.devMajor = line.devMajor;
    d.devMinor = line.devMinor;
    d.inode = line.inode;
    d.path = line.path;
    return d;
}

MappingDetail DetailOf(const SmapsEntry& entry)
{
    MappingDetail d = DetailOf(entry.mapping);
    d.figures = entry.figures;
    return d;
}

}  // namespace kx
