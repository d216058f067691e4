#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <memory>

#include "document/KestreluxDoc.h"
#include "tests/support/FakeProcessServices.h"
#include "tree/TreeModel.h"
#include "tree/qt/TreeIcons.h"
#include "tree/qt/TreeMemory.h"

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

namespace kx {
namespace {

// The highlight covers the label only, as the classic tree shows it: not the icon and not the
// empty width right of a short label, where a click opens nothing.
TEST(TreeSelectionPaintTest, HighlightCoversTheLabelOnly)
{
    auto services = std::make_unique<test::FakeProcessServices>();
    test::AddTarget(*services, 7, "target", {test::Committed(0x10000, 0x1000)});
    CKestreluxDoc doc(std::move(services));
    ASSERT_EQ(doc.SelectOrRefreshProcess(7), 1);
    CTreeMemory tree;
    tree.InitialUpdate(nullptr, &doc);
    tree.resize(900, 120);
    tree.SetProcessCaption("a fairly long caption of the root node, longer than every line below it by far");
    tree.FillTree();
    // The group node's label ("00010000 Local ") is short against the root's.
    const QModelIndex shortItem = tree.model()->index(0, 0, tree.RootIndex());
    ASSERT_TRUE(shortItem.isValid());
    tree.show();
    tree.setCurrentIndex(shortItem);
    QApplication::processEvents();

    const QImage shot = tree.viewport()->grab().toImage();
    const QColor highlight = tree.palette().color(QPalette::Active, QPalette::Highlight);
    const QRect row = tree.visualRect(shortItem);
    const QRect hit = tree.ItemHitRect(shortItem);
    ASSERT_LT(hit.right() + 10, row.right()) << "the row must be wider than the short label";
    const int y = row.center().y();
    struct Case {
        const char* where;
        int x;
        bool highlighted;
    };
    const Case cases[] = {
        {"inside the label", hit.right() - 2, true},
        {"right of the label", hit.right() + 8, false},
        {"the icon's transparent corner", hit.left(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QColor(shot.pixel(c.x * shot.width() / tree.viewport()->width(), y)) == highlight, c.highlighted)
            << c.where;
    }
}

}  // namespace
}  // namespace kx
