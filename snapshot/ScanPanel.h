#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/Records.h"
#include "snapshot/ValueScan.h"

namespace kx::snapshot {

// What the value scan dock's controls hold (the combos as their row indexes).
struct ScanInputs {
    int type = static_cast<int>(ValueType::kI32);
    bool writableOnly = true;
    bool aligned = true;
    std::string tolerance;
    int firstKind = static_cast<int>(FirstKind::kExact);
    std::string value;
    std::string high;
    int nextKind = static_cast<int>(NextKind::kEqual);
    std::string nextValue;
    std::string writeValue;
};

// Which controls the dock enables.
struct ScanControls {
    bool firstValue = false;
    bool firstHigh = false;
    bool tolerance = false;
    bool nextValue = false;
    bool first = false;
    bool next = false;
    bool cancel = false;
    bool end = false;
    bool write = false;
    bool settings = false;  // type, alignment, scope: fixed while candidates exist
};

struct FirstRequest {
    ScanSettings settings;
    FirstKind kind = FirstKind::kExact;
    Comparison comparison;
};
struct NextRequest {
    NextKind kind = NextKind::kEqual;
    Comparison comparison;
};

// The rules of the value scan dock apart from its widgets: what a scan asks for, what is
// enabled, how a row reads.
class ScanPanel {
public:
    // The row counts the list shows at most.
    static constexpr std::size_t kShownRows = 10000;

    [[nodiscard]] static ScanControls Enabled(const ScanInputs& in, bool scanned, bool running, bool rowSelected);
    // nullopt when a value does not fit the type (the dock then says so and keeps its inputs).
    [[nodiscard]] static std::optional<FirstRequest> First(const ScanInputs& in);
    [[nodiscard]] static std::optional<NextRequest> Next(const ScanInputs& in);
    // The values a write of the typed value puts at one candidate, as the document's write takes
    // them (one per byte, in memory order); nullopt when the text is no value of the type.
    [[nodiscard]] static std::optional<std::vector<std::uint16_t>> WriteValues(ValueType type, const std::string& text);

    struct RowText {
        std::string address;
        std::string where;  // module+offset, or nothing outside every module
        std::string current;
        std::string previous;
    };
    // current is the value read now ("?" when it could not be read), previous the one the last
    // scan kept.
    [[nodiscard]] static RowText Row(const CandidateRow& row, ValueType type, std::span<const ModuleEntry> modules,
                                     int digits);
    // The status line after a scan: the total, how many rows are shown, what could not be read.
    [[nodiscard]] static std::string Status(std::uint64_t total, std::size_t shown, const ScanReport& report);
};

// "name+offset" for an address inside a module (the last part of its path), empty otherwise.
[[nodiscard]] std::string ModuleOffsetText(Address address, std::span<const ModuleEntry> modules);

// A text of the string table with %1, %2, ... replaced.
[[nodiscard]] std::string Filled(int stringId, std::initializer_list<std::string> values);

}  // namespace kx::snapshot
