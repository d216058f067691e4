#pragma once

#include <QFont>
#include <QList>
#include <QTreeWidget>
#include <string_view>

#include "memory/Records.h"
#include "tree/TreeModel.h"

namespace kx {

class CKestreluxDoc;
class CMainFrame;

// The upper pane: the selected process's modules and regions with their change marks.
class CTreeMemory : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTreeMemory(QWidget* parent = nullptr);

    // First initialisation: font, the seven images and the root node.
    void InitialUpdate(CMainFrame* frame, CKestreluxDoc* document);

    void SetProcessCaption(std::string_view text);
    [[nodiscard]] const std::string& Caption() const { return logic_.Caption(); }
    // Rebuilds every node from the document's current source.
    void FillTree();
    [[nodiscard]] Address GetNodeAddress(int topIndex, int childIndex) const
    {
        return logic_.GetNodeAddress(topIndex, childIndex);
    }
    [[nodiscard]] Address ClickedAddress() const { return logic_.ClickedAddress(); }
    [[nodiscard]] const TreeModel& Model() const { return logic_.Model(); }
    [[nodiscard]] QTreeWidgetItem* RootItem() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }
    // The image-list index an item shows.
    [[nodiscard]] static int ItemImage(const QTreeWidgetItem& item);
    [[nodiscard]] static Address ItemAddress(const QTreeWidgetItem& item);

    // Where an item's icon and label are drawn, in viewport coordinates; a click elsewhere on
    // the row only has the tree's own effect.
    [[nodiscard]] QRect ItemHitRect(const QTreeWidgetItem& item) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ApplyModel();
    // The item hit on its icon or label, or nullptr.
    [[nodiscard]] QTreeWidgetItem* HitItem(const QPoint& viewportPos) const;
    void HandleClick(const QPoint& viewportPos, const QPoint& globalPos, TreeClick click);

    CMainFrame* frame_ = nullptr;
    CKestreluxDoc* document_ = nullptr;
    QFont font_;
    QList<QIcon> icons_;
    TreeMemoryLogic logic_;
};

}  // namespace kx
