// The desktop program against the fixture target: the only process these tests read or write.
#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTreeWidget>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qt/KestreluxApp.h"
#include "document/KestreluxDoc.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/MainFrameLogic.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/ProcessSelectDlg.h"
#include "tests/qt/AppFixtureTest.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FixtureProcess.h"
#include "tree/TreeModel.h"
#include "tree/qt/TreeMemory.h"

namespace kx {
namespace {

// Formats a byte as exactly two uppercase hex digits, the form the hex cells are compared against;
// for example 0x0A gives "0A". A size of 3 leaves room for both digits and the terminator.
std::string Hex2(std::uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Uses the frame_, doc_, tree_, view_ and fixture_ members of the base fixture. Tree nodes are
// found by walking the model, and dump cells by reading back the view's last paint list rather
// than the screen.
class FixtureFlowTest : public test::AppFixtureTest {
protected:
    // Process select with the fixture's row clicked in the dialog.
    void SelectFixture()
    {
        // The script answers the dialog that IssueCommand opens. It shows the dialog so the list
        // has geometry, then clicks the row whose UserRole data is the fixture's pid. found is set
        // inside the callback, so the assertion after the command can tell a missing row from a
        // failed command.
        test::ModalScript script;
        bool found = false;
        script.OnDialog([&](QDialog& dialog) {
            auto& select = dynamic_cast<CProcessSelectDlg&>(dialog);
            dialog.show();
            QTreeWidget* list = select.List();
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = list->topLevelItem(i);
                if (item->data(0, Qt::UserRole).toUInt() != fixture_.Pid()) continue;
                // The row is scrolled into view first because visualItemRect of an off-screen row
                // would put the click outside the viewport.
                list->scrollToItem(item);
                test::Click(list->viewport(), list->visualItemRect(item).center());
                found = true;
            }
            // The dialog is accepted whether or not a row matched; the checks on found and on the
            // selected pid then report a miss.
            return int(QDialog::Accepted);
        });
        ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
        ASSERT_TRUE(found) << "the fixture is not in the process list";
        ASSERT_EQ(doc_->CurrentSource().GetSelectedProcess(), fixture_.Pid());
    }

    // Every node of the tree, depth first.
    std::vector<QModelIndex> AllItems() const
    {
        // Walks the tree depth first with an explicit stack. Children are pushed last row first so
        // they pop in row order. For a root with rows A and B, B is pushed then A, so A and all of
        // A's subtree come out before B, with the root first of all.
        std::vector<QModelIndex> items;
        std::vector<QModelIndex> pending = {tree_->RootIndex()};
        while (!pending.empty()) {
            const QModelIndex index = pending.back();
            pending.pop_back();
            items.push_back(index);
            for (int row = tree_->model()->rowCount(index) - 1; row >= 0; --row) {
                pending.push_back(tree_->model()->index(row, 0, index));
            }
        }
        return items;
    }
    QModelIndex ItemAt(Address address) const
    {
        // Only nodes without children are matched, and the first match in depth-first order wins.
        // When no leaf holds the address the result is an invalid index, which each caller asserts
        // against.
        for (const QModelIndex& index : AllItems()) {
            if (tree_->model()->rowCount(index) == 0 && CTreeMemory::ItemAddress(index) == address) return index;
        }
        return {};
    }
    std::vector<QModelIndex> ItemsWithImage(int image) const
    {
        std::vector<QModelIndex> items;
        for (const QModelIndex& index : AllItems()) {
            if (CTreeMemory::ItemImage(index) == image) items.push_back(index);
        }
        return items;
    }
    static QString Text(const QModelIndex& index) { return index.data().toString(); }
    // A point on the item's label, making it visible first.
    QPoint LabelPoint(const QModelIndex& item) const
    {
        // Every ancestor is expanded because a collapsed parent hides the item, and the hit
        // rectangle of a hidden row is of no use. processEvents lets the view lay out the rows
        // before the rectangle is read.
        for (QModelIndex parent = item.parent(); parent.isValid(); parent = parent.parent()) tree_->expand(parent);
        tree_->scrollTo(item);
        QApplication::processEvents();
        const QRect hit = tree_->ItemHitRect(item);
        // Twenty pixels in from the hit rectangle's left edge, on the row's vertical centre, the
        // point lands on the label rather than beside it.
        return {hit.left() + 20, hit.center().y()};
    }
    // The paint list's output at a position.
    const TextOutput* OutputAt(std::int32_t x, std::int32_t y) const
    {
        // The whole list is scanned and the last output at exactly (x, y) is kept, so where
        // several texts share a spot the one drawn latest wins; nullptr means nothing was drawn
        // there.
        const TextOutput* last = nullptr;
        for (const TextOutput& output : view_->LastPaint().outputs) {
            if (output.x == x && output.y == y) last = &output;
        }
        return last;
    }
    std::string TextOf(const TextOutput& output) const { return std::string(view_->LastPaint().Text(output)); }
    // Computed from the view's current state, so it matches the paint only once a dump is shown;
    // the tests call it after the click that opens one.
    DumpGeometry Geometry() const { return ComputeDumpGeometry(view_->State(), doc_->CurrentSource().AddressDigits()); }
};

TEST_F(FixtureFlowTest, SelectingTheFixtureCaptionsTheRootAndListsItsRegions)
{
    SelectFixture();
    const QModelIndex root = tree_->RootIndex();
    // The root's caption is the fixture process name followed by "(PID:<pid>)", and the root
    // starts expanded.
    EXPECT_EQ(Text(root), QStringLiteral("kx_fixture(PID:%1)").arg(fixture_.Pid()));
    EXPECT_TRUE(tree_->isExpanded(root));
    ASSERT_GT(tree_->model()->rowCount(root), 1);
    // The root's first child is a group node whose text ends in " Local " and which carries the
    // module image.
    const QModelIndex group = tree_->model()->index(0, 0, root);
    EXPECT_TRUE(Text(group).endsWith(QStringLiteral(" Local ")));
    EXPECT_EQ(CTreeMemory::ItemImage(group), tree_image::kModule);

    const QModelIndex rw = ItemAt(fixture_.Layout().rw);
    ASSERT_TRUE(rw.isValid());
    std::string line;
    // GetRegionLine must return 1 before its line is trusted; the leaf's label must then equal
    // that line exactly.
    ASSERT_EQ(doc_->GetRegionLine(fixture_.Layout().rw, line), 1);
    EXPECT_EQ(Text(rw).toStdString(), line);
    EXPECT_EQ(CTreeMemory::ItemImage(rw), tree_image::kRegion);
    // A first selection marks nothing as new or gone.
    for (const int image :
         {tree_image::kModuleNew, tree_image::kModuleGone, tree_image::kRegionChanged, tree_image::kRegionGone}) {
        EXPECT_TRUE(ItemsWithImage(image).empty()) << image;
    }
    // The time stamp has no leading zeros.
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}/[1-9]\\d?/[1-9]\\d? (0|[1-9]\\d?):(0|[1-9]\\d?):(0|[1-9]\\d?)$"));
    // The pattern accepts a four-digit year and month, day, hour, minute and second with no
    // leading zero; a single 0 is allowed for the time fields.
    EXPECT_TRUE(stamp.match(frame_->StatusPaneText(kPaneModuleDate)).hasMatch())
        << frame_->StatusPaneText(kPaneModuleDate).toStdString();
    // The memory-date pane stays empty until a dump is read; the next test sees it filled after a
    // click.
    EXPECT_TRUE(frame_->StatusPaneText(kPaneMemoryDate).isEmpty());
}

TEST_F(FixtureFlowTest, ClickOnARegionShowsItsDumpAndItsLine)
{
    SelectFixture();
    const Address rw = fixture_.Layout().rw;
    const QModelIndex item = ItemAt(rw);
    ASSERT_TRUE(item.isValid());
    // A left click on the label opens the dump, records the clicked address, copies the label into
    // the information pane and enables dump refresh.
    test::Click(tree_->viewport(), LabelPoint(item));

    EXPECT_EQ(doc_->DumpAddress(), rw);
    EXPECT_EQ(tree_->ClickedAddress(), rw);
    EXPECT_EQ(frame_->StatusPaneText(kPaneInformation), Text(item));
    EXPECT_FALSE(frame_->StatusPaneText(kPaneMemoryDate).isEmpty());
    EXPECT_TRUE(frame_->CommandAction(cmd::kDumpRefresh)->isEnabled());

    const DumpGeometry g = Geometry();
    // The address text sits at x 0 of the first row and uses the source's address digit count.
    const TextOutput* address = OutputAt(0, DumpRowY(0));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(TextOf(*address), FormatDumpAddress(rw, doc_->CurrentSource().AddressDigits()));
    // Each of the first 16 bytes is compared with the fixture's live memory. Each must be drawn in
    // the normal text colour, since nothing has been read twice yet.
    for (std::uint32_t j = 0; j < 16; ++j) {
        const auto expected = fixture_.Get(rw + j);
        ASSERT_TRUE(expected.has_value());
        const TextOutput* cell = OutputAt(g.HexCellX(j), DumpRowY(0));
        ASSERT_NE(cell, nullptr) << j;
        EXPECT_EQ(TextOf(*cell), Hex2(*expected)) << j;
        EXPECT_EQ(cell->text, dump_colour::kText) << j;
    }
}

TEST_F(FixtureFlowTest, ClicksBesideALabelOrOnAnExpandButtonOpenNothing)
{
    SelectFixture();
    const QModelIndex item = ItemAt(fixture_.Layout().rw);
    ASSERT_TRUE(item.isValid());
    const QPoint label = LabelPoint(item);
    const QRect hit = tree_->ItemHitRect(item);
    // One click lands 30 pixels right of the hit rectangle and one 12 pixels left of it; neither
    // may open a dump or record an address.
    test::Click(tree_->viewport(), QPoint(hit.right() + 30, label.y()));
    test::Click(tree_->viewport(), QPoint(hit.left() - 12, label.y()));
    EXPECT_EQ(doc_->DumpAddress(), kNoAddress);
    EXPECT_EQ(tree_->ClickedAddress(), 0u);

    // The expand button of the group node only folds it.
    const QModelIndex group = tree_->model()->index(0, 0, tree_->RootIndex());
    tree_->expand(group);
    const QRect groupHit = tree_->ItemHitRect(group);
    // Half an indentation left of the group's hit rectangle is the expand button. Clicking it on
    // an expanded group folds the group and records no address.
    test::Click(tree_->viewport(), QPoint(groupHit.left() - tree_->indentation() / 2, groupHit.center().y()));
    EXPECT_FALSE(tree_->isExpanded(group));
    EXPECT_EQ(tree_->ClickedAddress(), 0u);
}

TEST_F(FixtureFlowTest, ByteChangedByTheTargetShowsRedAfterADoubleClick)
{
    SelectFixture();
    const Address rw = fixture_.Layout().rw;
    const QModelIndex item = ItemAt(rw);
    ASSERT_TRUE(item.isValid());
    const QPoint point = LabelPoint(item);
    test::Click(tree_->viewport(), point);
    ASSERT_EQ(doc_->DumpAddress(), rw);

    const auto before = fixture_.Get(rw + 5);
    ASSERT_TRUE(before.has_value());
    // XOR with 0xFF flips every bit, so the new value always differs from the old one; for example
    // 0x3C becomes 0xC3.
    const auto changed = static_cast<std::uint8_t>(*before ^ 0xFF);
    ASSERT_TRUE(fixture_.Set(rw + 5, changed));
    // The double click rereads the region. Comparing with the earlier read marks byte 5 as
    // changed.
    test::DoubleClick(tree_->viewport(), point);

    const DumpGeometry g = Geometry();
    const TextOutput* cell = OutputAt(g.HexCellX(5), DumpRowY(0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(TextOf(*cell), Hex2(changed));
    EXPECT_EQ(cell->text, dump_colour::kChanged);
    // The decimal cell of byte 5 and the word cell at index 1 turn red as well. Byte 4's hex cell
    // keeps the normal colour, so the hex marking covers only the changed byte.
    const TextOutput* decimal = OutputAt(g.DecCellX(5), DumpRowY(0));
    ASSERT_NE(decimal, nullptr);
    EXPECT_EQ(decimal->text, dump_colour::kChanged);
    const TextOutput* word = OutputAt(g.WordCellX(1), DumpRowY(0));
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->text, dump_colour::kChanged);
    const TextOutput* neighbour = OutputAt(g.HexCellX(4), DumpRowY(0));
    ASSERT_NE(neighbour, nullptr);
    EXPECT_EQ(neighbour->text, dump_colour::kText);
}

TEST_F(FixtureFlowTest, UnloadedLibraryShowsGoneMarksAfterAProcessRefresh)
{
    // The library is loaded before the selection, so it appears in the first module listing.
    const auto library = fixture_.Load();
    ASSERT_TRUE(library.has_value());
    SelectFixture();
    const auto isLibrary = [](const QModelIndex& item) { return Text(item).contains(QStringLiteral("kxtestlib")); };
    bool listed = false;
    for (const QModelIndex& module : ItemsWithImage(tree_image::kModule)) listed = listed || isLibrary(module);
    ASSERT_TRUE(listed);

    ASSERT_TRUE(fixture_.Unload());
    // After the unload, the refresh compares against the previous listing. Exactly one module is
    // marked gone: the library, placed directly under the root with no children. Its regions get
    // the gone image and no address.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));

    const std::vector<QModelIndex> goneModules = ItemsWithImage(tree_image::kModuleGone);
    ASSERT_EQ(goneModules.size(), 1u);
    EXPECT_TRUE(isLibrary(goneModules.front()));
    EXPECT_EQ(tree_->model()->rowCount(goneModules.front()), 0);
    EXPECT_EQ(goneModules.front().parent(), tree_->RootIndex());
    const std::vector<QModelIndex> goneRegions = ItemsWithImage(tree_image::kRegionGone);
    ASSERT_FALSE(goneRegions.empty());
    for (const QModelIndex& region : goneRegions) EXPECT_EQ(CTreeMemory::ItemAddress(region), kNoAddress);
    EXPECT_FALSE(frame_->StatusPaneText(kPaneModuleDate).isEmpty());
}

TEST_F(FixtureFlowTest, RightClicksShowTheirPopupsOnlyOverLeavesAndBytes)
{
    SelectFixture();
    test::ModalScript script;
    std::vector<QString> popups;
    // Popups are not shown; only their menu titles are recorded, so the tests can count them.
    script.OnPopup([&](QMenu& menu, const QPoint&) { popups.push_back(menu.title()); });

    // The last module-image node has children. A right click on it shows no popup and records no
    // address.
    const QModelIndex module = ItemsWithImage(tree_image::kModule).back();
    ASSERT_GT(tree_->model()->rowCount(module), 0);
    test::Click(tree_->viewport(), LabelPoint(module), Qt::RightButton);
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(tree_->ClickedAddress(), 0u);

    const QModelIndex item = ItemAt(fixture_.Layout().rw);
    ASSERT_TRUE(item.isValid());
    // A right click on a region leaf shows the "RightClick" popup and records the address, but
    // leaves the dump closed.
    test::Click(tree_->viewport(), LabelPoint(item), Qt::RightButton);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups.back(), QStringLiteral("RightClick"));
    EXPECT_EQ(tree_->ClickedAddress(), fixture_.Layout().rw);
    // No dump is opened by a right click.
    EXPECT_EQ(doc_->DumpAddress(), kNoAddress);

    // A left click opens the dump so that the following right clicks land on dump rows.
    test::Click(tree_->viewport(), LabelPoint(item));
    const DumpGeometry g = Geometry();
    // x 10 on row 1 lies in the address column, so no popup is shown there.
    test::Click(view_->viewport(), QPoint(10, DumpRowY(1) + 3), Qt::RightButton);
    EXPECT_EQ(popups.size(), 1u);
    // On hex cell 7 of row 1 the "RightClick3" popup appears and the selection moves to that byte.
    // The expected offset 16 + 7 = 23 takes row 1 to start at offset 16.
    test::Click(view_->viewport(), QPoint(g.HexCellX(7) + 3, DumpRowY(1) + 3), Qt::RightButton);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups.back(), QStringLiteral("RightClick3"));
    EXPECT_EQ(view_->State().selectedOffset, 16u + 7u);
    EXPECT_EQ(view_->State().selectedAddress, fixture_.Layout().rw + 16 + 7);
}

TEST_F(FixtureFlowTest, BlinkTickDrawsTheSelectedCellInverseThenNormal)
{
    SelectFixture();
    const QModelIndex item = ItemAt(fixture_.Layout().rw);
    ASSERT_TRUE(item.isValid());
    test::Click(tree_->viewport(), LabelPoint(item));
    const DumpGeometry g = Geometry();
    // The +3 puts the click inside the cell rather than on its edge.
    test::Click(view_->viewport(), QPoint(g.HexCellX(3) + 3, DumpRowY(0) + 3));
    ASSERT_EQ(view_->State().selectedOffset, 3u);

    // The tick draws without a full paint: the paint list stays the one of the last paint.
    const std::size_t paintedOutputs = view_->LastPaint().outputs.size();
    // The share of the cell's pixels in a colour, read back from the window as shown.
    const auto shareOf = [&](const QColor& colour) {
        QApplication::processEvents();
        const QPoint corner = view_->viewport()->mapTo(frame_, QPoint(g.HexCellX(3), DumpRowY(0)));
        const QImage shot = frame_->screen()->grabWindow(frame_->winId(), corner.x(), corner.y(), 12, 12).toImage();
        if (shot.isNull()) return -1.0;
        int same = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) same += shot.pixelColor(x, y) == colour ? 1 : 0;
        }
        return static_cast<double>(same) / (shot.width() * shot.height());
    };
    // Four ticks cover two inverse and two normal draws. An odd blinkCounter means inverse, and
    // each tick must draw the selected cell at its hex position.
    for (int tick = 0; tick < 4; ++tick) {
        view_->BlinkCursor();
        const CursorCell& cell = view_->LastCursorCell();
        ASSERT_TRUE(cell.draw);
        EXPECT_EQ(cell.x, g.HexCellX(3));
        EXPECT_EQ(cell.y, DumpRowY(0));
        const bool inverse = view_->State().blinkCounter % 2 == 1;
        EXPECT_EQ(cell.inverse, inverse);
        // Inverse: the cell's colour behind white digits; normal: white behind the digits.
        const double share = shareOf(inverse ? ToQColor(cell.cellColour) : QColor(Qt::white));
        // On a platform where the window cannot be grabbed, the pixel check is skipped instead of
        // failing.
        if (share < 0) GTEST_SKIP() << "the platform cannot grab the window";
        EXPECT_GT(share, 0.5) << tick;
    }
    // An unchanged output count shows that the ticks drew only the cursor cell and not a full
    // paint.
    EXPECT_EQ(view_->LastPaint().outputs.size(), paintedOutputs);
}

}  // namespace
}  // namespace kx
