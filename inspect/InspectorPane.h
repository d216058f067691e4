#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dumpview/ViewState.h"
#include "inspect/Inspector.h"
#include "memory/DumpBuffer.h"

namespace kx {

class CKestreluxDoc;

// The byte the inspector reads from: the view's selected byte, when it belongs to the window
// shown (a selection made in another window names other bytes).
struct InspectorCursor {
    bool held = false;
    Address address = 0;
    Address offset = 0;
    Address room = 0;  // bytes from it to the window's end
    friend bool operator==(const InspectorCursor&, const InspectorCursor&) = default;
};
[[nodiscard]] InspectorCursor CursorOf(const ViewState& view, Address dumpAddress, const DumpImage& image);

// The inspector pane apart from its widget: the rows for the dump's cursor, recomputed only when
// something they show changed, and what Enter does in a row.
class InspectorPane {
public:
    // Recomputes the rows from the document's current window and the view's cursor; true when
    // anything shown changed.
    bool Update(CKestreluxDoc& doc, const ViewState& view, Language language);
    [[nodiscard]] const std::vector<InspectorRow>& Rows() const { return rows_; }
    [[nodiscard]] const InspectorCursor& Cursor() const { return cursor_; }
    // The cursor's address as the dump shows addresses; empty without a cursor.
    [[nodiscard]] const std::string& AddressText() const { return addressText_; }

    [[nodiscard]] ByteOrder Order() const { return order_; }
    // The next Update shows the rows in this order.
    void SetOrder(ByteOrder order) { order_ = order; }

    // A row whose editor may open: it has its bytes.
    [[nodiscard]] bool Editable(std::size_t row) const;
    // Enter in the editor of a row.
    [[nodiscard]] EditDecision Edit(std::size_t row, std::string_view typed) const;
    // Enter on a row outside an editor: the pointer row goes to where its value points; any
    // other row (or a pointer row without its bytes) does nothing.
    [[nodiscard]] std::optional<FollowDecision> Follow(std::size_t row, const CKestreluxDoc& doc) const;

private:
    std::vector<InspectorRow> rows_;
    InspectorCursor cursor_;
    std::string addressText_;
    ByteOrder order_ = ByteOrder::Little;
    InspectOptions options_;
    // What the rows were made from.
    std::uint64_t windowReads_ = ~std::uint64_t{0};
    std::array<std::uint8_t, kInspectMaxBytes> bytes_{};
    std::size_t byteCount_ = 0;
    std::size_t regionCount_ = 0;
    std::size_t moduleCount_ = 0;
};

}  // namespace kx
