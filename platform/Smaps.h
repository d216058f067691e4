#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/MappingDetail.h"
#include "memory/Records.h"
#include "platform/ProcMaps.h"

namespace kx {

// One block of /proc/PID/smaps: the mapping's maps line and the figures under it.
struct SmapsEntry {
    MapsLine mapping;
    MappingFigures figures;
};

// Cuts a smaps text handed over in pieces into its blocks: a maps line, then "Key: value kB"
// lines. A line is a block's head when it starts as a maps line does (a lower-case hex digit);
// the kernel writes every key with a capital letter. A head that is no maps line is skipped with
// its lines, as are lines before the first head.
class SmapsParser {
public:
    // Called with each finished block; false stops the parse (Feed then returns false too).
    using BlockSink = std::function<bool(SmapsEntry&& entry)>;
    // Called with the start of each head before its block is read; false skips the block
    // without parsing it (the text of thousands of blocks nobody asked for costs only a scan).
    using HeadFilter = std::function<bool(Address start, Address end)>;

    explicit SmapsParser(BlockSink sink, HeadFilter filter = {});

    // The next piece of text; false once the sink stopped the parse.
    bool Feed(std::string_view piece);
    // The text ended: the last block is handed over.
    void Finish();

private:
    bool Line(std::string_view line);
    bool Flush();

    BlockSink sink_;
    HeadFilter filter_;
    std::string partial_;  // a line cut between two pieces
    SmapsEntry entry_;
    bool inBlock_ = false;
    bool stopped_ = false;
};

// Every block of a whole smaps text, in text order.
[[nodiscard]] std::vector<SmapsEntry> ParseSmaps(std::string_view text);

// Finds the block of the mapping holding one address in a smaps text as it is read, and says
// when to stop reading: the blocks ascend by address, so the answer is known at the head after
// the mapping (or at the first head above the address, when nothing is mapped there).
class SmapsSearch {
public:
    enum class State { kReading, kFound, kNotMapped };

    explicit SmapsSearch(Address address);
    // The next piece; false once the answer is known (read no more).
    bool Feed(std::string_view piece);
    // The text ended.
    void Finish();
    [[nodiscard]] State Result() const { return state_; }
    [[nodiscard]] const SmapsEntry& Entry() const { return found_; }

private:
    Address address_;
    State state_ = State::kReading;
    SmapsEntry found_;
    SmapsParser parser_;
};

enum class SmapsRead { kFound, kNotMapped, kFailed };

// The smaps block of the mapping holding address in process pid, reading the file only up to
// the head that follows it (the kernel has no query for one mapping's figures: its text is made
// block by block as it is read, so stopping early spares the rest). kFailed: the file cannot be
// opened or read (the process is gone, or its owner's rights are needed). bytesRead, when given,
// counts the text read.
[[nodiscard]] SmapsRead ReadSmapsEntry(ProcessId pid, Address address, SmapsEntry& out,
                                       std::size_t* bytesRead = nullptr);
// Every block of process pid's smaps, parsed as it is read so that only the entries are held.
[[nodiscard]] bool ReadSmapsEntries(ProcessId pid, std::vector<SmapsEntry>& out);

// The detail of a mapping from its maps line, with figures when given.
[[nodiscard]] MappingDetail DetailOf(const MapsLine& line);
[[nodiscard]] MappingDetail DetailOf(const SmapsEntry& entry);

}  // namespace kx
