/*
 * Keeps the inspector rows for the document's current selection and rebuilds them only when
 * something they depend on changes. Update snapshots the cursor, the options, the first bytes, the
 * region and module counts and the document's WindowReads value. It copies the bytes into the
 * pane's own buffer and rebuilds rows_ from that copy. Editable, Edit and Follow work from this
 * stored state, so they answer for the last Update rather than for the document as it is now.
 */
#include "inspect/InspectorPane.h"

#include <algorithm>
#include <cstring>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"

namespace kx {

InspectorCursor CursorOf(const ViewState& view, Address dumpAddress, const DumpImage& image)
{
    InspectorCursor cursor;
    // The cursor is held only when the image owns its bytes, something is selected, the offset
    // lies inside the image and the selected address equals dumpAddress + offset. room is the
    // bytes left: length 0x100 with offset 0xFA gives 6.
    if (!image.Owns() || view.selectedAddress == 0 || view.selectedOffset >= image.length() ||
        view.selectedAddress != dumpAddress + view.selectedOffset)
        return cursor;
    cursor.held = true;
    cursor.address = view.selectedAddress;
    cursor.offset = view.selectedOffset;
    cursor.room = image.length() - view.selectedOffset;
    return cursor;
}

bool InspectorPane::Update(CKestreluxDoc& doc, const ViewState& view, Language language)
{
    const MemorySource& source = doc.CurrentSource();
    const DumpImage& image = source.dump.current;
    const InspectorCursor cursor = CursorOf(view, doc.DumpAddress(), image);
    const int digits = source.AddressDigits();
    const InspectOptions options{order_, WordSizeForDigits(digits), language};
    // At most kInspectMaxBytes are read. With room 6, count is 6 and the eight-byte rows show a
    // dash.
    const std::size_t count = cursor.held ? static_cast<std::size_t>(std::min<Address>(kInspectMaxBytes, cursor.room)) : 0;
    const std::uint8_t* bytes = cursor.held ? image.data() + cursor.offset : nullptr;
    // memcmp runs only when count > 0, since bytes is null when no cursor is held.
    const bool same = !rows_.empty() && cursor == cursor_ && options.order == options_.order &&
                      options.wordSize == options_.wordSize && options.language == options_.language &&
                      count == byteCount_ && (count == 0 || std::memcmp(bytes, bytes_.data(), count) == 0) &&
                      source.regions.size() == regionCount_ && source.modules.size() == moduleCount_ &&
                      doc.WindowReads() == windowReads_;
    // false: the rows are kept as they were.
    if (same) return false;
    cursor_ = cursor;
    options_ = options;
    byteCount_ = count;
    if (count > 0) std::memcpy(bytes_.data(), bytes, count);
    regionCount_ = source.regions.size();
    moduleCount_ = source.modules.size();
    windowReads_ = doc.WindowReads();
    addressText_ = cursor.held ? FormatAddress(cursor.address, digits) : std::string();
    InspectorInput input;
    // Rows decode from bytes_, the pane's copy, not from the image.
    input.bytes = std::span<const std::uint8_t>(bytes_.data(), count);
    input.options = options;
    input.regions = source.regions;
    input.modules = source.modules;
    input.addressDigits = digits;
    InspectRows(input, rows_);
    return true;
}

bool InspectorPane::Editable(std::size_t row) const
{
    return cursor_.held && row < rows_.size() && rows_[row].value.available;
}

EditDecision InspectorPane::Edit(std::size_t row, std::string_view typed) const
{
    // A row that is not editable gets the default decision: Refused with message id 0.
    if (!Editable(row)) return {};
    return DecideEdit(rows_[row], typed, options_, cursor_.room);
}

std::optional<FollowDecision> InspectorPane::Follow(std::size_t row, const CKestreluxDoc& doc) const
{
    // Only an editable pointer row can be followed. Its raw bits are the target, and the current
    // dump's length bounds the window.
    if (!Editable(row) || rows_[row].type->kind != InspectKind::Pointer) return std::nullopt;
    const MemorySource& source = doc.CurrentSource();
    return DecideFollow(rows_[row].value.raw, doc.DumpAddress(), source.dump.current.length(), source.regions);
}

}  // namespace kx
