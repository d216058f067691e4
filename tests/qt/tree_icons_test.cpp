#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>

#include "tree/TreeModel.h"
#include "tree/qt/TreeIcons.h"

namespace kx {
namespace {

// A selected node keeps its picture: the style must not tint it with the highlight colour.
TEST(TreeIconsTest, SelectedNodesShowTheSamePictureAsUnselectedOnes)
{
    const QList<QIcon> icons = MemoryTreeIcons();
    ASSERT_EQ(icons.size(), tree_image::kCount);
    for (int i = 0; i < icons.size(); ++i) {
        const QImage normal = icons.at(i).pixmap(16, 16, QIcon::Normal).toImage();
        const QImage selected = icons.at(i).pixmap(16, 16, QIcon::Selected).toImage();
        ASSERT_EQ(normal.size(), QSize(16, 16)) << i;
        EXPECT_EQ(selected.convertToFormat(normal.format()), normal) << "image " << i;
    }
}

}  // namespace
}  // namespace kx
