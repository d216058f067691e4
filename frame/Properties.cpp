/*
 * Builds the Properties dialog's template, an OK button above a two-column list, and gathers the
 * rows shown for one address. CollectPropertyRows asks the document for rows by index until it
 * returns 0 or kPropertiesCapacity is reached. It then appends the region's detail rows, but only
 * when the document gave at least one row.
 */
#include "frame/Properties.h"

#include <array>

#include "detail/DetailRows.h"
#include "document/KestreluxDoc.h"

namespace kx {

namespace {
constexpr std::array kColumns{
    ListColumn{Text{"名称", "Name"}, false, 120},
    ListColumn{Text{"内容", "Value"}, false, 160},
};
constexpr std::array kControls{
    DialogControl{.id = kIdOk,
                  .kind = ControlKind::DefaultButton,
                  .text = Text{"OK", "OK"},
                  .x = 66,
                  .y = 154,
                  .width = 50,
                  .height = 14},
    DialogControl{.id = kPropertiesListId,
                  .kind = ControlKind::ListView,
                  .x = 7,
                  .y = 7,
                  .width = 173,
                  .height = 145,
                  .columns = kColumns},
};
constexpr DialogTemplate kDialog{Text{"プロパティ", "Properties"}, kPGothicFace, 9, 187, 175, kControls};
}  // namespace

const DialogTemplate& PropertiesDialog()
{
    return kDialog;
}

void PropertyRows::SetCapacity(int n)
{
    // A zero or negative n leaves no room, so every later AddRow is ignored.
    capacity_ = n > 0 ? n : 0;
    rows_.clear();
    rows_.reserve(static_cast<std::size_t>(capacity_));
}

int PropertyRows::AddRow(const std::string& name, const std::string& value)
{
    if (static_cast<int>(rows_.size()) < capacity_) rows_.push_back({name, value});
    // Returns 1 even when the row was dropped because the rows are full.
    return 1;
}

PropertyRows CollectPropertyRows(CKestreluxDoc& doc, Address address)
{
    PropertyRows rows;
    // Room for the document's rows plus kMappingDetailRowCount detail rows.
    rows.SetCapacity(kPropertiesCapacity + kMappingDetailRowCount);
    std::string name;
    std::string value;
    for (int row = 0; row < kPropertiesCapacity; ++row) {
        if (doc.GetPropertyRow(address, row, name, value) == 0) break;
        rows.AddRow(name, value);
    }
    // With no document row, no detail rows are added either.
    if (rows.Rows().empty()) return rows;
    for (const auto& [detailName, detailValue] : RegionDetailRows(doc, address)) rows.AddRow(detailName, detailValue);
    return rows;
}

}  // namespace kx
