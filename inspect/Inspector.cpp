/*
 * Turns the bytes at a cursor into one row per table type and decides what editing a row or
 * following its pointer should do, without touching memory itself. InspectRows decodes with each
 * type's decoder and, for an available pointer row, adds a description of the target; RowText
 * joins the two for display. DecideEdit encodes the typed text, maps each EncodeError to a message
 * id and checks the room left. WriteValuesOf turns accepted bytes into write values, and
 * DecideFollow chooses between scrolling the window and opening a region.
 */
#include "inspect/Inspector.h"

#include "inspect/InspectStrings.h"

namespace kx {

void InspectRows(const InspectorInput& input, std::vector<InspectorRow>& rows)
{
    const std::span<const InspectType> types = InspectTypes();
    rows.resize(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        InspectorRow& row = rows[i];
        row.type = &types[i];
        row.value = types[i].decode(input.bytes, input.options);
        // Rows are reused, so where and pointsSomewhere are reset on every row. Otherwise a
        // pointer row that became unavailable would keep its old target.
        row.where.clear();
        row.pointsSomewhere = false;
        if (types[i].kind != InspectKind::Pointer || !row.value.available) continue;
        PointerTarget target = DescribePointerTarget(row.value.raw, input.regions, input.modules, input.addressDigits,
                                                     input.options.language);
        row.where = std::move(target.text);
        // pointsSomewhere depends on whether a region was found, not on whether any text came
        // back.
        row.pointsSomewhere = target.region != nullptr;
    }
}

std::vector<InspectorRow> InspectRows(const InspectorInput& input)
{
    std::vector<InspectorRow> rows;
    InspectRows(input, rows);
    return rows;
}

std::string RowText(const InspectorRow& row)
{
    if (!row.value.available) return std::string(kInspectDash);
    if (row.where.empty()) return row.value.text;
    // The pointer row shows its value, " -> " and the target text.
    return row.value.text + " -> " + row.where;
}

EditDecision DecideEdit(const InspectorRow& row, std::string_view typed, const InspectOptions& options, Address room)
{
    EditDecision decision;
    // A row without a type or without its bytes is refused with the past-window message.
    if (row.type == nullptr || !row.value.available) {
        decision.messageId = inspect_sid::kEditPastWindow;
        return decision;
    }
    // Retyping the shown edit text of a valid value writes nothing. An invalid row's text is
    // always encoded, and then either written or refused.
    if (row.value.valid && typed == row.value.edit) {
        decision.outcome = EditOutcome::Unchanged;
        return decision;
    }
    decision.bytes = row.type->encode(typed, options);
    switch (decision.bytes.error) {
        case EncodeError::None:
            break;
        case EncodeError::NotANumber:
            decision.messageId = inspect_sid::kEditNotANumber;
            return decision;
        case EncodeError::OutOfRange:
            decision.messageId = inspect_sid::kEditOutOfRange;
            return decision;
        case EncodeError::NotOneCharacter:
            decision.messageId = inspect_sid::kEditNotOneCharacter;
            return decision;
        case EncodeError::NoCp932Form:
            decision.messageId = inspect_sid::kEditNoCp932Form;
            return decision;
        case EncodeError::NotATime:
            decision.messageId = inspect_sid::kEditNotATime;
            return decision;
    }
    // Compares the encoded size, not the decoded length, so an encoding of three bytes with room 2
    // is refused here.
    if (decision.bytes.size > room) {
        decision.messageId = inspect_sid::kEditPastWindow;
        return decision;
    }
    decision.outcome = EditOutcome::Write;
    return decision;
}

std::vector<std::uint16_t> WriteValuesOf(const Encoded& bytes)
{
    // Every byte widens to a value below 0x100, so none is the leave-alone value 0xFFFF and all of
    // them are written.
    const std::span<const std::uint8_t> b = bytes.Bytes();
    return {b.begin(), b.end()};
}

FollowDecision DecideFollow(Address target, Address windowStart, Address windowLength,
                            std::span<const RegionEntry> regions)
{
    FollowDecision decision;
    decision.target = target;
    // Comparing target - windowStart avoids computing windowStart + windowLength, which could
    // overflow near the top of the address space.
    if (target >= windowStart && target - windowStart < windowLength) {
        decision.action = FollowAction::ScrollInWindow;
        decision.regionBase = windowStart;
        return decision;
    }
    const RegionEntry* region = FindRegionHolding(regions, target);
    // With no region, the default Refuse action is returned with the target set.
    if (region == nullptr) return decision;
    decision.action = FollowAction::OpenRegion;
    decision.regionBase = region->baseAddress;
    return decision;
}

}  // namespace kx
