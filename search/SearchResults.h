#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/Records.h"
#include "search/Searcher.h"

namespace kx {
class MemorySource;
struct ViewState;
}

namespace kx::search {

// The result list's rules: rows as texts (fixed when the hit arrives, so a later walk of
// another process does not rename them), the status line, the text a copy or a save gives,
// and where the dump shows a hit. The widget replays them.
class SearchResults {
public:
    enum Column { kAddress = 0, kPlace = 1, kBytes = 2, kColumnCount = 3 };

    // A new search: no rows, running; hits are named with these modules and the source's digits
    // (the map of the search's start, kept: a walk of another process meanwhile renames nothing).
    void Start(std::vector<ModuleEntry> modules, int digits);
    // Hits and unreadable regions as they come. Regions are named with the source's map when
    // given (still the searched process), otherwise by their addresses.
    void Add(std::span<const Hit> hits, std::span<const UnreadableRegion> unreadable, const MemorySource* sameProcess);
    void Progress(std::uint64_t done, std::uint64_t total);
    void Finish(const SearchSummary& summary);

    [[nodiscard]] std::size_t Rows() const { return rows_.size(); }
    [[nodiscard]] const Hit& HitAt(std::size_t row) const { return rows_[row].hit; }
    [[nodiscard]] const std::string& Cell(std::size_t row, Column column) const;
    [[nodiscard]] bool Running() const { return running_; }
    // 0..1000 of the bytes to search.
    [[nodiscard]] int ProgressPermille() const;
    // "検索中　12 件", or when done "12 件　読めない領域 1" and the like.
    [[nodiscard]] std::string StatusText() const;
    // The rows as lines "ADDRESS PLACE BYTES" (a copy); rows out of range are left out.
    [[nodiscard]] std::string RowsText(std::span<const std::size_t> rows) const;
    // Every row, then a line per region that could not be read and the status (a saved list).
    [[nodiscard]] std::string ListText() const;

private:
    struct Row {
        Hit hit;
        std::string cells[kColumnCount];
    };
    std::vector<ModuleEntry> modules_;
    int digits_ = 8;
    std::vector<Row> rows_;
    std::vector<std::string> unreadable_;  // region lines
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    bool running_ = false;
    std::optional<SearchSummary> summary_;
};

// The bytes of a hit's cell: up to 16 of them in hex, "..." after when the hit is longer.
[[nodiscard]] std::string HitBytesText(const Hit& hit);

// How the dump shows a hit: the region read from its base, the hit's offset in that window, and
// the bytes the view colours as search hits (the hit's own, at most the view's pattern capacity).
struct HitDisplay {
    Address window = 0;
    Address offset = 0;
    std::vector<std::uint8_t> pattern;
};
[[nodiscard]] HitDisplay DisplayOf(const Hit& hit, const MemorySource& source);
// The pattern again from the window's bytes once read (they may hold more of a long hit than
// its context): the hit's bytes there when the window holds them whole.
[[nodiscard]] std::vector<std::uint8_t> PatternFromWindow(const HitDisplay& display, const Hit& hit,
                                                          std::span<const std::uint8_t> window);
// Colours the hit in the view as the classic search colours its hits, brings its line to the
// top and selects its first byte (the window must be the one just read at display.window).
void ShowHitInView(ViewState& state, const HitDisplay& display, std::span<const std::uint8_t> pattern);

}  // namespace kx::search
