#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/InspectTypes.h"
#include "inspect/PointerTarget.h"
#include "memory/Records.h"

namespace kx {

// What the inspector shows for the bytes at a cursor: one row per type of the table.
struct InspectorRow {
    const InspectType* type = nullptr;
    Decoded value;      // value.available false: the row shows a dash
    std::string where;  // the pointer row: where its value points
    bool pointsSomewhere = false;
};

struct InspectorInput {
    // The bytes from the cursor on, at most kInspectMaxBytes of them (fewer at the window's end).
    std::span<const std::uint8_t> bytes;
    InspectOptions options;
    // The walk, for the pointer row; empty lists say nothing is mapped.
    std::span<const RegionEntry> regions;
    std::span<const ModuleEntry> modules;
    int addressDigits = 12;
};

// Fills rows (reusing its storage) with every type's row, in table order.
void InspectRows(const InspectorInput& input, std::vector<InspectorRow>& rows);
[[nodiscard]] std::vector<InspectorRow> InspectRows(const InspectorInput& input);

// The row as one text: its value, a dash, and for the pointer row the target after an arrow.
[[nodiscard]] std::string RowText(const InspectorRow& row);

// The word size of a source whose addresses need addressDigits digits: 8 bytes for a 64-bit
// process, 4 for a classic one.
[[nodiscard]] constexpr std::uint32_t WordSizeForDigits(int addressDigits)
{
    return addressDigits > 8 ? 8 : 4;
}

// ---- editing a row ----

enum class EditOutcome : std::uint8_t {
    Write,      // write `bytes` at the cursor
    Unchanged,  // the text was not changed: nothing is written
    Refused,    // say messageId (a message box: text id N, caption id N + 1) and write nothing
};

struct EditDecision {
    EditOutcome outcome = EditOutcome::Refused;
    int messageId = 0;
    Encoded bytes;
};

// Enter in a row's editor. room: the bytes from the cursor to the window's end; a value that
// would run past it is refused, as it would write into whatever follows the window.
[[nodiscard]] EditDecision DecideEdit(const InspectorRow& row, std::string_view typed, const InspectOptions& options,
                                      Address room);

// The write path's values (0xFFFF: leave alone) for encoded bytes.
[[nodiscard]] std::vector<std::uint16_t> WriteValuesOf(const Encoded& bytes);

// ---- following the pointer row ----

enum class FollowAction : std::uint8_t {
    ScrollInWindow,  // the target is in the window: bring its line to the top and select it
    OpenRegion,      // open the region at regionBase, then the same
    Refuse,          // no region holds it: the classic refusal of an address
};

struct FollowDecision {
    FollowAction action = FollowAction::Refuse;
    Address target = 0;
    Address regionBase = 0;
};

[[nodiscard]] FollowDecision DecideFollow(Address target, Address windowStart, Address windowLength,
                                          std::span<const RegionEntry> regions);

}  // namespace kx
