/*
 * Presents a TreeModel's flat node list to Qt views as a one-column tree without copying the
 * nodes. SetNodes indexes the list once into per-parent child ranges and sibling rows, so index,
 * parent and rowCount answer by array lookups. Every index carries the node's place in the list as
 * its internal id, and the root is the only top-level row, with id 0.
 */
#include "tree/qt/TreeItemModel.h"

#include <utility>

namespace kx {

TreeItemModel::TreeItemModel(QObject* parent) : QAbstractItemModel(parent) {}

void TreeItemModel::SetIcons(QList<QIcon> icons)
{
    icons_ = std::move(icons);
}

void TreeItemModel::SetNodes(const TreeModel* model)
{
    beginResetModel();
    model_ = model;
    // A null list leaves empty tables, so every query below answers as for an empty tree.
    const std::size_t n = model_ != nullptr ? model_->nodes.size() : 0;
    childStart_.assign(n + 1, 0);
    childIds_.assign(n, 0);
    row_.assign(n, 0);
    // Counting sort of the nodes by parent keeps each parent's children in list order.
    for (std::size_t i = 0; i < n; ++i) {
        const int parent = model_->nodes[i].parent;
        // Each parent's children are counted one slot to the right, so the prefix sum turns
        // childStart_[p] into the start of p's range. Example: parents -1,0,1,0 count to 0,2,1,0,0
        // and sum to 0,2,3,3,3, so node 0 owns slots 0 and 1 and node 1 owns slot 2.
        if (parent >= 0) ++childStart_[static_cast<std::size_t>(parent) + 1];
    }
    for (std::size_t i = 0; i < n; ++i) childStart_[i + 1] += childStart_[i];
    // next[p] is p's next free slot. Continuing the example, nodes 1 and 3 take slots 0 and 1 with
    // rows 0 and 1, and node 2 takes slot 2 with row 0, giving childIds_ 1,3,2. The root, having
    // no parent, keeps row 0.
    std::vector<int> next(childStart_.begin(), childStart_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const int parent = model_->nodes[i].parent;
        if (parent < 0) continue;
        const auto p = static_cast<std::size_t>(parent);
        row_[i] = next[p] - childStart_[p];
        childIds_[static_cast<std::size_t>(next[p]++)] = static_cast<int>(i);
    }
    endResetModel();
}

QModelIndex TreeItemModel::IndexOfNode(int node) const
{
    if (model_ == nullptr || node < 0 || static_cast<std::size_t>(node) >= model_->nodes.size()) return {};
    return createIndex(row_[static_cast<std::size_t>(node)], 0, static_cast<quintptr>(node));
}

int TreeItemModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<int>(index.internalId()) : -1;
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (model_ == nullptr || column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        // The root is the one top-level row.
        return row == 0 && !model_->nodes.empty() ? createIndex(0, 0, quintptr{0}) : QModelIndex();
    }
    const auto p = static_cast<std::size_t>(NodeOf(parent));
    const int count = childStart_[p + 1] - childStart_[p];
    if (row >= count) return {};
    return createIndex(row, 0, static_cast<quintptr>(childIds_[static_cast<std::size_t>(childStart_[p] + row)]));
}

QModelIndex TreeItemModel::parent(const QModelIndex& child) const
{
    if (model_ == nullptr || !child.isValid()) return {};
    // The root's parent is -1, which IndexOfNode turns into the invalid index that marks a
    // top-level row.
    return IndexOfNode(model_->nodes[static_cast<std::size_t>(NodeOf(child))].parent);
}

int TreeItemModel::rowCount(const QModelIndex& parent) const
{
    if (model_ == nullptr) return 0;
    if (!parent.isValid()) return model_->nodes.empty() ? 0 : 1;
    if (parent.column() != 0) return 0;
    const auto p = static_cast<std::size_t>(NodeOf(parent));
    return childStart_[p + 1] - childStart_[p];
}

int TreeItemModel::columnCount(const QModelIndex& /*parent*/) const
{
    return 1;
}

bool TreeItemModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant TreeItemModel::data(const QModelIndex& index, int role) const
{
    if (model_ == nullptr || !index.isValid()) return {};
    const TreeNode& node = model_->nodes[static_cast<std::size_t>(NodeOf(index))];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(node.text);
        case Qt::DecorationRole:
            // An image outside the icon list, as before SetIcons, shows no icon rather than
            // reading past the list.
            return node.image >= 0 && node.image < icons_.size() ? QVariant(icons_.at(node.image)) : QVariant();
        case kAddressRole:
            return QVariant::fromValue<qulonglong>(node.address);
        case kNodeRole:
            return NodeOf(index);
        case kImageRole:
            return node.image;
        default:
            return {};
    }
}

Qt::ItemFlags TreeItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Leaves are marked so the view draws no expand box for them and never asks for their
    // children.
    if (!hasChildren(index)) flags |= Qt::ItemNeverHasChildren;
    return flags;
}

}  // namespace kx
