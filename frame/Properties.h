#pragma once

#include <string>
#include <vector>

#include "memory/Records.h"
#include "ui/DialogTemplate.h"

namespace kx {

class CKestreluxDoc;

inline constexpr int kPropertiesListId = 1011;
inline constexpr int kPropertiesCapacity = 10;

// Dialog resource 142: OK and the list, whose two columns are "名称" (120 pixels) and "内容"
// (160), both left-aligned.
[[nodiscard]] const DialogTemplate& PropertiesDialog();

struct PropertyRow {
    std::string name;
    std::string value;
    friend bool operator==(const PropertyRow&, const PropertyRow&) = default;
};

// The rows CPropertiesDlg holds: room for a fixed number, the rest ignored.
class PropertyRows {
public:
    // Room for n rows; the held rows are dropped.
    void SetCapacity(int n);
    // Keeps a copy as the next row while there is room; returns 1 either way.
    int AddRow(const std::string& name, const std::string& value);
    [[nodiscard]] const std::vector<PropertyRow>& Rows() const { return rows_; }
    [[nodiscard]] int Capacity() const { return capacity_; }

private:
    int capacity_ = 0;
    std::vector<PropertyRow> rows_;
};

// The rows of the current region that starts at address, asked for one by one until the document
// has no more, then the kernel's detail of its mapping where the source has it; none when no
// current region starts there (a gone region's node).
[[nodiscard]] PropertyRows CollectPropertyRows(CKestreluxDoc& doc, Address address);

}  // namespace kx
