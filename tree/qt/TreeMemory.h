#pragma once

#include <QFont>
#include <QList>
#include <QTreeView>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "memory/Records.h"
#include "tree/TreeModel.h"

namespace kx {

class CKestreluxDoc;
class FrameServices;

class TreeItemModel;

// The upper pane: the selected process's modules and regions with their change marks. A view
// over the node list, so a process of 100,000 regions fills as fast as its list is built.
class CTreeMemory : public QTreeView {
    Q_OBJECT
public:
    explicit CTreeMemory(QWidget* parent = nullptr);

    // First initialisation: font, the seven images and the root node.
    void InitialUpdate(FrameServices* frame, CKestreluxDoc* document);

    void SetProcessCaption(std::string_view text);
    [[nodiscard]] const std::string& Caption() const { return logic_.Caption(); }
    // Rebuilds every node from the document's current source. Another walk of the same process
    // keeps the open nodes, the current node and the scroll position where they still exist.
    void FillTree();
    // While set, the marks are against these lists instead of the previous walk's (a snapshot's
    // map); the caller keeps them alive until it clears them.
    void SetMarkBase(std::optional<std::pair<std::span<const ModuleEntry>, std::span<const RegionEntry>>> base)
    {
        markBase_ = base;
    }
    // The process has ended: the root says so; the nodes stay as they are.
    void MarkProcessEnded();
    [[nodiscard]] Address GetNodeAddress(int topIndex, int childIndex) const
    {
        return logic_.GetNodeAddress(topIndex, childIndex);
    }
    [[nodiscard]] Address ClickedAddress() const { return logic_.ClickedAddress(); }
    [[nodiscard]] const TreeModel& Model() const { return logic_.Model(); }
    [[nodiscard]] TreeItemModel* ItemModel() const { return model_; }
    // The root node's index (invalid before the first initialisation).
    [[nodiscard]] QModelIndex RootIndex() const;
    // The index of a node of Model().
    [[nodiscard]] QModelIndex IndexOfNode(int node) const;
    // The image-list index a node shows, and its address.
    [[nodiscard]] static int ItemImage(const QModelIndex& index);
    [[nodiscard]] static Address ItemAddress(const QModelIndex& index);

    // Where an item's icon and label are drawn, in viewport coordinates; a click elsewhere on
    // the row only has the tree's own effect.
    [[nodiscard]] QRect ItemHitRect(const QModelIndex& index) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ApplyModel();
    // The item hit on its icon or label, or an invalid index.
    [[nodiscard]] QModelIndex HitItem(const QPoint& viewportPos) const;
    void HandleClick(const QPoint& viewportPos, const QPoint& globalPos, TreeClick click);
    // What a click on a hit node does, for the mouse and for the keys.
    void Act(const QModelIndex& index, const QPoint& globalPos, TreeClick click);
    // Shift+F10 or the Menu key: the popup of the current node, below its label.
    void PopupAtCurrent();

    FrameServices* frame_ = nullptr;
    CKestreluxDoc* document_ = nullptr;
    QFont font_;
    TreeMemoryLogic logic_;
    TreeItemModel* model_ = nullptr;
    std::string lastFilledCaption_;
    std::optional<std::pair<std::span<const ModuleEntry>, std::span<const RegionEntry>>> markBase_;
};

}  // namespace kx
