/*
 * Runs one search over ascending ranges. Each range is read in windows through a RangeReader into
 * a buffer that is reused, and the held bytes go to the matcher's scanner. Hits, unreadable
 * regions and progress go to the sink, while bytes done are counted into JobControl. Between
 * windows, the bytes from the first undecided start, back by keepBefore_, move to the front, so a
 * hit that spans two windows and the context before it are not lost. Cancellation, the hit cap, a
 * refusal from the sink or a scanner error stop the whole search. In each case Finish is called
 * once with the summary.
 */
#include "search/Searcher.h"

#include <algorithm>
#include <cstring>

#include "search/Matcher.h"

namespace kx::search {

namespace {

// One search's state over its ranges; the buffer is reused from range to range.
class Search {
public:
    // keepBefore_ keeps enough bytes for both the context and the matcher's look-behind. A window
    // of zero is raised to 1 so that reading still advances.
    Search(RangeReader& reader, const Matcher& matcher, SearchSink& sink, JobControl& control,
           const SearchLimits& limits)
        : reader_(reader), scanner_(matcher.NewScanner()), sink_(sink), control_(control), limits_(limits),
          keepBefore_(std::max(kContextBefore, matcher.LookBehind())),
          window_(std::max<std::size_t>(limits.window, 1))
    {
    }

    SearchSummary Run(std::span<const SearchRange> ranges)
    {
        // The total is known before the first read, so every progress report has its final
        // denominator.
        for (const SearchRange& range : ranges) summary_.bytesToSearch += range.size;
        control_.total.store(summary_.bytesToSearch, std::memory_order_relaxed);
        for (const SearchRange& range : ranges) {
            // The first range that stops the search leaves the rest unread, but Finish still runs.
            if (!SearchOne(range)) break;
        }
        sink_.Finish(summary_);
        return summary_;
    }

private:
    [[nodiscard]] bool Cancelled()
    {
        // An outside cancel flag is copied into control_, so the scanner, which watches
        // control_.cancelled, sees it too.
        if (limits_.alsoCancelled != nullptr && limits_.alsoCancelled->load(std::memory_order_relaxed)) {
            control_.Cancel();
        }
        return control_.Cancelled();
    }

    // False when the whole search stops.
    bool SearchOne(const SearchRange& range)
    {
        const Address end = range.start + range.size;
        Address bufferAddress = range.start;  // of buffer_[0]
        std::size_t length = 0;               // bytes held
        std::size_t from = 0;                 // first start not yet decided
        Address readAt = range.start;
        while (true) {
            if (Cancelled()) {
                summary_.cancelled = true;
                return false;
            }
            // Reads at most one window. With a 64 KiB window and 10 KiB left in the range, 10 KiB
            // are read.
            const auto n = static_cast<std::size_t>(std::min<Address>(window_, end - readAt));
            // The buffer only grows, so later ranges reuse its memory.
            if (buffer_.size() < length + n) buffer_.resize(length + n);
            if (!reader_.Read(readAt, std::span<std::uint8_t>(buffer_.data() + length, n))) {
                // What was read before still counts: whole hits in it are reported.
                if (length > from && !Scan(bufferAddress, length, from, range, ScanEnd::kFlush).second) return false;
                ++summary_.unreadable;
                sink_.OnRegionUnreadable({range.regionBase, range.regionSize, readAt});
                // The rest of the range counts as done but not as searched, so progress still
                // reaches its total. A range of 100 bytes that fails at offset 40 adds 60 here.
                control_.Add(end - readAt);
                sink_.OnProgress(control_.done.load(std::memory_order_relaxed), summary_.bytesToSearch);
                return true;
            }
            length += n;
            readAt += n;
            summary_.bytesSearched += n;
            control_.Add(n);
            // On the last window the scanner is told that the region ends, so it can decide the
            // starts still open at the tail.
            const ScanEnd mode = readAt == end ? ScanEnd::kRegionEnd : ScanEnd::kMore;
            const auto [decided, goOn] = Scan(bufferAddress, length, from, range, mode);
            if (!goOn) return false;
            sink_.OnProgress(control_.done.load(std::memory_order_relaxed), summary_.bytesToSearch);
            if (mode == ScanEnd::kRegionEnd) return true;
            // The undecided tail (an unfinished hit) and the context before it move to the front.
            const std::size_t keepFrom = decided > keepBefore_ ? decided - keepBefore_ : 0;
            std::memmove(buffer_.data(), buffer_.data() + keepFrom, length - keepFrom);
            length -= keepFrom;
            bufferAddress += keepFrom;
            from = decided - keepFrom;
        }
    }

    // Scans the held bytes; the first start still undecided, and whether the search goes on.
    std::pair<std::size_t, bool> Scan(Address bufferAddress, std::size_t length, std::size_t from,
                                      const SearchRange& range, ScanEnd mode)
    {
        ScanInput input;
        input.bytes = buffer_.data();
        input.size = length;
        input.address = bufferAddress;
        input.from = from;
        // This is true only while the buffer begins at the region's base. A clipped range or a
        // shifted buffer gives false.
        input.atRegionStart = bufferAddress == range.regionBase;
        input.end = mode;
        input.keepAfter = kContextAfter;
        input.cancelled = &control_.cancelled;
        bool goOn = true;
        const ScanResult result = scanner_->Scan(input, [&](std::size_t offset, std::size_t hitLength) {
            // At most maxHits hits are reported, and the next one found stops the scan.
            if (summary_.hits >= limits_.maxHits) {
                summary_.capped = true;  // one more than the cap exists
                return goOn = false;
            }
            Hit hit;
            hit.address = bufferAddress + offset;
            hit.length = static_cast<std::uint32_t>(hitLength);
            hit.regionBase = range.regionBase;
            // The context runs from up to kContextBefore bytes before the hit to kContextAfter
            // bytes after it, bounded by kContextMost and by the bytes held.
            const std::size_t contextStart = offset > kContextBefore ? offset - kContextBefore : 0;
            const std::size_t contextEnd =
                std::min({length, offset + hitLength + kContextAfter, contextStart + kContextMost});
            hit.contextAddress = bufferAddress + contextStart;
            hit.context.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(contextStart),
                               buffer_.begin() + static_cast<std::ptrdiff_t>(contextEnd));
            // A hit the sink refuses stops the search and is not counted.
            if (!sink_.OnHit(hit)) return goOn = false;
            ++summary_.hits;
            return true;
        });
        if (!result.error.empty()) {
            summary_.error = result.error;
            goOn = false;
        }
        // The scanner's own stop also ends the search, even when every callback returned true.
        return {result.decided, goOn && !result.stopped};
    }

    RangeReader& reader_;
    std::unique_ptr<Scanner> scanner_;
    SearchSink& sink_;
    JobControl& control_;
    const SearchLimits& limits_;
    std::size_t keepBefore_;
    std::size_t window_;
    std::vector<std::uint8_t> buffer_;
    SearchSummary summary_;
};

}  // namespace

SearchSummary RunSearch(RangeReader& reader, std::span<const SearchRange> ranges, const Matcher& matcher,
                        SearchSink& sink, JobControl& control, const SearchLimits& limits)
{
    Search search(reader, matcher, sink, control, limits);
    return search.Run(ranges);
}

}  // namespace kx::search
