#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <vector>

#include "tree/TreeModel.h"

namespace kx {

// The memory tree's node list as a Qt item model, so the view asks only for the rows it shows:
// a tree of 100,000 regions costs no widget item per node. One column; the node index of
// TreeModel is each index's internal id.
class TreeItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kAddressRole = Qt::UserRole;
    static constexpr int kNodeRole = Qt::UserRole + 1;
    static constexpr int kImageRole = Qt::UserRole + 2;

    explicit TreeItemModel(QObject* parent = nullptr);

    // The seven images, by tree_image index.
    void SetIcons(QList<QIcon> icons);
    // Shows another node list (a model reset); the list must stay alive until the next call.
    void SetNodes(const TreeModel* model);

    [[nodiscard]] QModelIndex IndexOfNode(int node) const;
    [[nodiscard]] static int NodeOf(const QModelIndex& index);

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // Children of node i are childIds_[childStart_[i] .. childStart_[i + 1]); row_[i] is i's place
    // among its siblings.
    const TreeModel* model_ = nullptr;
    std::vector<int> childStart_;
    std::vector<int> childIds_;
    std::vector<int> row_;
    QList<QIcon> icons_;
};

}  // namespace kx
