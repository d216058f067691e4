/*
 * Tests the process selection dialog and command against fake process services holding four
 * processes, each with one committed data region and one executable image module. The fixture
 * builds a document on the fake services and a main frame over that document. Tests either prepare
 * a dialog directly or issue kProcessSelect with a ModalScript answering the modal dialog. Helpers
 * read a column's texts in row order and click header sections or rows through the viewport, so
 * sorting and selection go through Qt's mouse handling. Results are read back from the tree root
 * text, the status panes and the document's selected process.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/KestreluxDoc.h"
#include "frame/CommandTable.h"
#include "frame/MainFrameLogic.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/ProcessSelectDlg.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"
#include "tree/qt/TreeMemory.h"

namespace kx {
namespace {

// With the top bit of a 32-bit id set, this id is negative when compared as signed, which the sort
// test relies on.
constexpr ProcessId kTopBitId = 0x80000010;

class ProcessSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        fake_ = services.get();
        services->addressBits = 32;
        // Processes are added in the order 300, kTopBitId, 12, 4000, and the unsorted list is
        // expected in this same order. Each gets a region at 0x10000 of size 0x2000 and an
        // executable image region at 0x400000 of size 0x1000.
        for (const auto& [id, name] :
             {std::pair<ProcessId, const char*>{300, "zeta"}, {kTopBitId, "Alpha"}, {12, "_under"}, {4000, "beta"}}) {
            auto& process = services->AddProcess(id, name);
            process.regions = {test::Committed(0x10000, 0x2000),
                               test::Committed(0x400000, 0x1000, region::kExecuteRead, region::kTypeImage)};
            // The module's handle and start both sit at the image region's base, and its size
            // matches that region. Its path is "/bin/" plus the process name.
            test::FakeModule exe;
            exe.handle = exe.start = 0x400000;
            exe.size = 0x1000;
            exe.path = std::string("/bin/") + name;
            process.modules = {exe};
        }
        // The document takes ownership of the services. fake_ stays usable for changing osCode or
        // adding targets only while doc_ lives.
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        frame_ = std::make_unique<CMainFrame>(doc_.get());
        frame_->InitialUpdate();
    }

    static std::vector<QString> Column(const QTreeWidget& list, int column)
    {
        std::vector<QString> texts;
        for (int i = 0; i < list.topLevelItemCount(); ++i) texts.push_back(list.topLevelItem(i)->text(column));
        return texts;
    }
    // Clicks 5 px inside the section's visible left edge, at half the header's height.
    static void ClickHeader(QTreeWidget& list, int column)
    {
        QHeaderView* header = list.header();
        test::Click(header->viewport(), QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    }
    // Finds the row by exact text in column 1, the name column, and requires exactly one match.
    // Because ASSERT_EQ sits inside a void helper, a failure only returns from the helper, not
    // from the test.
    static void ClickRow(QTreeWidget& list, const QString& name)
    {
        const QList<QTreeWidgetItem*> found = list.findItems(name, Qt::MatchExactly, 1);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        test::Click(list.viewport(), list.visualItemRect(found.front()).center());
    }
    QString RootText() const { return frame_->TreePane()->RootIndex().data().toString(); }

    test::FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<CKestreluxDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
};

// For each OS code, the list must keep the source's order and show the fixed header, widths and
// alignment. OS codes 8 and 5 show the id 300 in decimal, while 4 shows it as eight hex digits:
// 300 = 0x12C, giving "0000012C".
TEST_F(ProcessSelectTest, ListsTheSourcesProcessesInOrderWithIdsByOsFamily)
{
    struct Case {
        std::int32_t osCode;
        QString id300;
    };
    for (const Case& c :
         {Case{8, QStringLiteral("300")}, Case{5, QStringLiteral("300")}, Case{4, QStringLiteral("0000012C")}}) {
        fake_->osCode = c.osCode;
        doc_->CurrentSource().osVersion = 0;
        CProcessSelectDlg dialog(frame_.get());
        ASSERT_TRUE(dialog.Prepare(doc_.get()));
        const QTreeWidget& list = *dialog.List();
        EXPECT_EQ(Column(list, 1), (std::vector<QString>{"zeta", "Alpha", "_under", "beta"}));
        EXPECT_EQ(Column(list, 0).front(), c.id300) << c.osCode;
        // Whatever the display format, UserRole holds the numeric id that selection reads.
        EXPECT_EQ(list.topLevelItem(0)->data(0, Qt::UserRole).toUInt(), 300u);
        EXPECT_EQ(list.headerItem()->text(0), QStringLiteral("PID"));
        // The PID column is 64 px wide and the name column 260 px.
        EXPECT_EQ(list.header()->sectionSize(0), 64);
        EXPECT_EQ(list.header()->sectionSize(1), 260);
        EXPECT_TRUE(list.topLevelItem(0)->textAlignment(0) & Qt::AlignRight);
    }
}

// A first click on a heading sorts ascending and a second click descending, by id in column 0 and
// by name in column 1.
TEST_F(ProcessSelectTest, HeadingClicksSortAscendingThenDescending)
{
    CProcessSelectDlg dialog(frame_.get());
    ASSERT_TRUE(dialog.Prepare(doc_.get()));
    QTreeWidget& list = *dialog.List();
    dialog.show();

    // Ascending by id gives 0x80000010 (negative when signed), then 12, 300 and 4000.
    ClickHeader(list, 0);
    // Signed comparison: the id with the top bit set comes first.
    EXPECT_EQ(Column(list, 1), (std::vector<QString>{"Alpha", "_under", "zeta", "beta"}));
    ClickHeader(list, 0);
    EXPECT_EQ(Column(list, 1), (std::vector<QString>{"beta", "zeta", "_under", "Alpha"}));

    // Letters compare in lower case, so the underscore (0x5F) sorts before every letter.
    ClickHeader(list, 1);
    // '_' is 0x5F and 'a' is 0x61, so "_under" comes before "alpha", "beta" and "zeta".
    EXPECT_EQ(Column(list, 1), (std::vector<QString>{"_under", "Alpha", "beta", "zeta"}));
    ClickHeader(list, 1);
    EXPECT_EQ(Column(list, 1), (std::vector<QString>{"zeta", "beta", "Alpha", "_under"}));
}

// The dialog starts with the last row selected, so accepting straight away picks beta (4000), the
// last process in source order. The module date pane is filled from its module.
TEST_F(ProcessSelectTest, OkWithoutAClickSelectsTheLastRow)
{
    test::ModalScript script;
    script.OnDialog([](QDialog&) { return int(QDialog::Accepted); });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
    EXPECT_EQ(RootText(), QStringLiteral("beta(PID:4000)"));
    EXPECT_FALSE(frame_->StatusPaneText(kPaneModuleDate).isEmpty());
}

TEST_F(ProcessSelectTest, TheRowOkWouldChooseIsTheOneShownSelectedAndFocused)
{
    // Enough rows that the last one starts out of view.
    for (ProcessId id = 5000; id < 5060; ++id) {
        (void)test::AddTarget(*fake_, id, "filler" + std::to_string(id), {test::Committed(0x10000, 0x1000)});
    }
    test::ModalScript script;
    script.OnDialog([](QDialog& dialog) {
        auto& select = dynamic_cast<CProcessSelectDlg&>(dialog);
        dialog.show();
        QApplication::processEvents();
        QTreeWidget& list = *select.List();
        // The fillers 5000 to 5059 add 60 rows to the original four, so more than 60 rows must be
        // listed.
        if (list.topLevelItemCount() <= 60) {
            ADD_FAILURE() << "the fillers are not listed";
            return int(QDialog::Rejected);
        }
        QTreeWidgetItem* last = list.topLevelItem(list.topLevelItemCount() - 1);
        EXPECT_EQ(list.currentItem(), last) << "the focus frame is on the row OK chooses";
        EXPECT_TRUE(last->isSelected());
        EXPECT_EQ(list.selectedItems().size(), 1);
        EXPECT_TRUE(list.viewport()->rect().intersects(list.visualItemRect(last))) << "and it is in view";
        // The dialog's logic must choose the same id as the row shown current and selected.
        EXPECT_EQ(select.Logic().SelectedProcessId(), last->data(0, Qt::UserRole).toUInt());
        // After a sort the chosen row is still the one shown.
        ClickHeader(list, 1);
        // After sorting by name, the current item is still the row the logic chooses.
        EXPECT_EQ(list.currentItem()->data(0, Qt::UserRole).toUInt(), select.Logic().SelectedProcessId());
        EXPECT_TRUE(list.currentItem()->isSelected());
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
    EXPECT_EQ(RootText(), QStringLiteral("filler5059(PID:5059)"));
}

// The row "_under" is clicked and the list is then sorted by name, which moves that row. The
// choice must follow the row itself rather than its position.
TEST_F(ProcessSelectTest, ClickedRowIsSelectedAndSurvivesASort)
{
    test::ModalScript script;
    script.OnDialog([](QDialog& dialog) {
        auto& select = dynamic_cast<CProcessSelectDlg&>(dialog);
        dialog.show();
        ClickRow(*select.List(), QStringLiteral("_under"));
        ClickHeader(*select.List(), 1);
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
    EXPECT_EQ(RootText(), QStringLiteral("_under(PID:12)"));
    EXPECT_EQ(doc_->CurrentSource().GetSelectedProcess(), 12u);
    // The first tree after a selection: the module and the group node under an expanded root.
    CTreeMemory* tree = frame_->TreePane();
    // The first tree after a selection shows an expanded root with two children: the region at
    // 0x10000 and the image module at 0x400000.
    const QModelIndex root = tree->RootIndex();
    EXPECT_TRUE(tree->isExpanded(root));
    ASSERT_EQ(tree->model()->rowCount(root), 2);
    EXPECT_EQ(tree->model()->index(0, 0, root).data().toString(), QStringLiteral("00010000 Local "));
    EXPECT_EQ(CTreeMemory::ItemAddress(tree->model()->index(1, 0, root)), 0x400000u);
    // The command became usable with the map.
    EXPECT_TRUE(frame_->CommandAction(cmd::kProcessRefresh)->isEnabled());
}

// Rejecting the dialog keeps the default root text, an empty module date pane and selected process
// 0.
TEST_F(ProcessSelectTest, CancelLeavesTreeAndPanesUntouched)
{
    test::ModalScript script;
    script.OnDialog([](QDialog&) { return int(QDialog::Rejected); });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessSelect));
    EXPECT_EQ(RootText(), QStringLiteral("Process"));
    EXPECT_TRUE(frame_->StatusPaneText(kPaneModuleDate).isEmpty());
    EXPECT_EQ(doc_->CurrentSource().GetSelectedProcess(), 0u);
}

}  // namespace
}  // namespace kx
