/*
 * Keeps a search's result list as ready-made text. Start resets it with the module map and address
 * width, Add formats each hit's address, place and bytes once as it arrives, and Progress and
 * Finish track the byte counts and the summary. The status, copy and save texts are built from
 * those stored rows. The free functions turn a hit into a dump window and offset and mark it in a
 * view.
 */
#include "search/SearchResults.h"

#include <algorithm>

#include "document/Descriptions.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/ViewState.h"
#include "memory/MemorySource.h"
#include "search/HitText.h"
#include "search/SearchTexts.h"

namespace kx::search {

namespace {

// A cell spells out at most this many bytes.
constexpr std::size_t kShownBytes = 16;
constexpr std::string_view kLineEnd = "\n";

std::string Number(std::uint64_t n)
{
    return std::to_string(n);
}

}  // namespace

std::string HitBytesText(const Hit& hit)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto bytes = HitBytes(hit);
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        if (i > 0) text.push_back(' ');
        // Each byte becomes two uppercase hex digits, high nibble first: 0x0A gives "0A".
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    // The test is on hit.length: a 20-byte hit shows 16 pairs followed by " ...".
    if (hit.length > kShownBytes) text += " ...";
    return text;
}

void SearchResults::Start(std::vector<ModuleEntry> modules, int digits)
{
    modules_ = std::move(modules);
    digits_ = digits;
    rows_.clear();
    unreadable_.clear();
    done_ = total_ = 0;
    running_ = true;
    summary_.reset();
}

void SearchResults::Add(std::span<const Hit> hits, std::span<const UnreadableRegion> unreadable,
                        const MemorySource* sameProcess)
{
    // Rows use the digits and modules fixed by Start, so names stay as they were when the search
    // began.
    const int digits = digits_;
    rows_.reserve(rows_.size() + hits.size());
    for (const Hit& hit : hits) {
        Row row{hit, {FormatAddress(hit.address, digits), PlaceText(modules_, hit, digits), HitBytesText(hit)}};
        rows_.push_back(std::move(row));
    }
    for (const UnreadableRegion& region : unreadable) {
        std::string line;
        const RegionEntry* known = sameProcess != nullptr ? sameProcess->RegionHolding(region.base) : nullptr;
        // A region in the searched process's map gets its map line; otherwise it reads as a range,
        // base 0x10000 with size 0x1000 spanning 0x10000 to 0x10FFF.
        if (known != nullptr) {
            FormatRegionLine(*known, line, digits);
        } else {
            line = FormatAddress(region.base, digits) + "-" + FormatAddress(region.base + region.size - 1, digits);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        unreadable_.push_back(std::move(line));
    }
}

void SearchResults::Progress(std::uint64_t done, std::uint64_t total)
{
    done_ = done;
    total_ = total;
}

void SearchResults::Finish(const SearchSummary& summary)
{
    running_ = false;
    summary_ = summary;
    // Only a clean, uncancelled end fills the bar; a stopped or failed search keeps its last
    // count.
    if (summary.error.empty() && !summary.cancelled) done_ = total_;
}

const std::string& SearchResults::Cell(std::size_t row, Column column) const
{
    return rows_[row].cells[column];
}

int SearchResults::ProgressPermille() const
{
    // With no total known, the bar is empty while running and full once a summary exists.
    if (total_ == 0) return summary_ ? 1000 : 0;
    // done is capped at total: 300 of 1200 bytes gives 250.
    return static_cast<int>(std::min<std::uint64_t>(done_, total_) * 1000 / total_);
}

std::string SearchResults::StatusText() const
{
    // While running, or before any summary, only the hit count is shown.
    if (running_ || !summary_) return Filled(sid::search::kSearching, Number(rows_.size()));
    std::string text = Filled(sid::search::kHits, Number(rows_.size()));
    if (summary_->capped) text += StringOrEmpty(sid::search::kCapped);
    if (!unreadable_.empty()) text += Filled(sid::search::kUnreadable, Number(unreadable_.size()));
    if (summary_->cancelled) text += StringOrEmpty(sid::search::kStopped);
    if (!summary_->error.empty()) text += Filled(sid::search::kFailed, summary_->error);
    return text;
}

std::string SearchResults::RowsText(std::span<const std::size_t> rows) const
{
    std::string text;
    for (const std::size_t row : rows) {
        if (row >= rows_.size()) continue;
        const Row& r = rows_[row];
        text += r.cells[kAddress] + " " + r.cells[kPlace] + "  " + r.cells[kBytes];
        text += kLineEnd;
    }
    return text;
}

std::string SearchResults::ListText() const
{
    std::vector<std::size_t> all(rows_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::string text = RowsText(all);
    for (const std::string& line : unreadable_) {
        text += Filled(sid::search::kUnreadableLine, line);
        text += kLineEnd;
    }
    text += StatusText();
    text += kLineEnd;
    return text;
}

HitDisplay DisplayOf(const Hit& hit, const MemorySource& source)
{
    HitDisplay display;
    // The region of this side's map; the peer's base when this map no longer holds the address.
    const RegionEntry* region = source.RegionHolding(hit.address);
    display.window = region != nullptr ? region->baseAddress : hit.regionBase;
    display.offset = hit.address - display.window;
    const auto bytes = HitBytes(hit);
    // At most kPatternCapacity of the hit's bytes are kept, as many as the view holds.
    display.pattern.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min<std::size_t>(bytes.size(), kPatternCapacity)));
    return display;
}

std::vector<std::uint8_t> PatternFromWindow(const HitDisplay& display, const Hit& hit,
                                            std::span<const std::uint8_t> window)
{
    const std::size_t length = std::min<std::size_t>(hit.length, kPatternCapacity);
    // The offset is compared before the subtraction, so window.size() - offset cannot wrap; a
    // window missing part of the capped hit leaves the pattern from DisplayOf.
    if (display.offset > window.size() || length > window.size() - display.offset) return display.pattern;
    const auto from = window.begin() + static_cast<std::ptrdiff_t>(display.offset);
    return {from, from + static_cast<std::ptrdiff_t>(length)};
}

void ShowHitInView(ViewState& state, const HitDisplay& display, std::span<const std::uint8_t> pattern)
{
    const std::size_t n = std::min<std::size_t>(pattern.size(), kPatternCapacity);
    std::copy_n(pattern.begin(), n, state.pattern.begin());
    // The stored length is the count actually copied, at most kPatternCapacity.
    state.patternLength = static_cast<std::uint32_t>(n);
    state.selectedOffset = display.offset;
    state.selectedAddress = display.window + display.offset;
    ScrollToOffset(state, display.offset);
}

}  // namespace kx::search
