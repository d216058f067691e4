// The process search in the started program over the fixture: the dialog through its command,
// the dock filling while the window keeps working, a hit shown in the dump in the search
// colour, keys, copy, save, and stop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <chrono>
#include <thread>
#include <vector>

#include "dumpview/DumpPaint.h"
#include "frame/CommandTable.h"
#include "search/SearchTexts.h"
#include "search/qt/ProcessSearchDlgWidget.h"
#include "search/qt/SearchResultDock.h"
#include "tests/qt/AppFixtureTest.h"
#include "tests/qt/QtTestSupport.h"
#include "tree/qt/TreeItemModel.h"

namespace kx {
namespace {

using namespace std::chrono_literals;
using search::CProcessSearchDlgWidget;
using search::SearchResultDock;

// One mebibyte (1 << 20 = 1048576 bytes). The big region is three of these, and one hit is placed
// so that it straddles the first mark.
constexpr Address kWindow = Address{1} << 20;
// Eight bytes written twice into the big region; the hex pattern "F1 F2 F3 F4 F5 F6 F7 F8" typed
// into the dialog matches exactly these.
const std::vector<std::uint8_t> kTag{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};

// Fixture over the started program. SetUp finds the search dock, and the helpers select a region
// node, run the search command through a scripted dialog, and pump events until the search ends.
class SearchDockTest : public test::AppFixtureTest {
protected:
    void SetUp() override
    {
        test::AppFixtureTest::SetUp();
        // The frame owns the dock and it is found by its object name, so every test here depends
        // on that name.
        dock_ = frame_->findChild<SearchResultDock*>(QStringLiteral("SearchResultDock"));
        ASSERT_NE(dock_, nullptr);
        EXPECT_FALSE(dock_->isVisible()) << "hidden until a search runs";
    }

    // The fixture walked, its tree filled and the node holding address current.
    void SelectNodeOf(Address address)
    {
        // Selects the fixture's process; exactly 1 is expected back before the tree is filled and
        // the command states are refreshed.
        ASSERT_EQ(doc_->SelectOrRefreshProcess(fixture_.Pid()), 1);
        tree_->FillTree();
        frame_->UpdateCommandStates();
        // The region is looked up by any address inside it, and the tree is then scanned for the
        // Region node at that region's base, so address need not be the base itself.
        const RegionEntry* region = doc_->CurrentSource().RegionHolding(address);
        ASSERT_NE(region, nullptr);
        const auto& nodes = tree_->Model().nodes;
        for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
            if (nodes[i].kind == TreeNodeKind::Region && nodes[i].address == region->baseAddress) {
                tree_->setCurrentIndex(tree_->IndexOfNode(i));
                // Kept so the tests can compare the dump address and the view offsets against this
                // base.
                regionBase_ = region->baseAddress;
                return;
            }
        }
        FAIL() << "no tree node for the region";
    }

    // The command with the dialog filled for a hex pattern in the selected node.
    bool SearchNode(const QString& pattern, const QString& maxHits = QString())
    {
        // The script answers modal windows raised during IssueCommand. It lives only for this
        // call, so later dialogs get no answer from it.
        test::ModalScript script;
        // Every message box is recorded in messages_ and closed with Ok, so a test can check
        // afterwards that none appeared.
        script.OnMessage([this](const MessageBoxText& message) {
            messages_.push_back(message);
            return int(QMessageBox::Ok);
        });
        script.OnDialog([&](QDialog& dialog) {
            auto& search = dynamic_cast<CProcessSearchDlgWidget&>(dialog);
            // Hex mode is set first, then the pattern text, then the node scope. The max-hits
            // field is touched only when a value is given and otherwise keeps its default.
            search.Controls().Get<QRadioButton>(search::kPsHexRadioId)->click();
            search.PatternEdit()->setText(pattern);
            search.Controls().Get<QRadioButton>(search::kPsNodeRadioId)->click();
            if (!maxHits.isEmpty()) search.Controls().Get<QLineEdit>(search::kPsMaxHitsEditId)->setText(maxHits);
            qobject_cast<QPushButton*>(search.Controls().Widget(kIdOk))->click();
            // Whatever result the Ok click left on the dialog is handed back as its answer.
            return dialog.result();
        });
        // True when the frame ran the command; the search itself may still be running in the
        // background when this returns.
        return frame_->IssueCommand(cmd::kProcessSearch);
    }

    // Lets the window run until the search ends (bounded).
    bool WaitForEnd()
    {
        // Bounded at 60 seconds, with events pumped every 5 ms so that the dock receives progress
        // and the end of the search.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (dock_->Running() && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(5ms);
        }
        // One more pump after Running turns false delivers any updates that are still queued.
        QApplication::processEvents();
        // True only if the search ended before the deadline.
        return !dock_->Running();
    }

    void Put(Address at, const std::vector<std::uint8_t>& bytes)
    {
        // Writes go byte by byte through the fixture and each must succeed. For example, the tag
        // at big + 0x2000 fills big + 0x2000 through big + 0x2007.
        for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_TRUE(fixture_.Set(at + i, bytes[i]));
    }

    SearchResultDock* dock_ = nullptr;
    Address regionBase_ = 0;
    std::vector<MessageBoxText> messages_;
};

TEST_F(SearchDockTest, TheCommandWaitsForAProcessMap)
{
    // IssueCommand returns false while the command is disabled, here because no process map exists
    // yet.
    EXPECT_FALSE(frame_->IssueCommand(cmd::kProcessSearch)) << "disabled without a process";
    ASSERT_EQ(doc_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    frame_->UpdateCommandStates();
    QAction* action = frame_->CommandAction(cmd::kProcessSearch);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
}

TEST_F(SearchDockTest, HitsFillTheDockAndOneShowsInTheDumpInTheSearchColour)
{
    // A 3 MiB region of the fixture; 0 means it could not be made.
    const Address big = fixture_.Big(3 * kWindow);
    ASSERT_NE(big, 0u);
    Put(big + 0x2000, kTag);
    // Starts three bytes before big + 1 MiB, so its eight bytes run from offset kWindow - 3 to
    // kWindow + 4. A hit across that mark is expected to be found once.
    Put(big + kWindow - 3, kTag);
    SelectNodeOf(big);
    ASSERT_TRUE(SearchNode(QStringLiteral("F1 F2 F3 F4 F5 F6 F7 F8")));
    EXPECT_TRUE(dock_->isVisible());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(messages_.empty());
    // Exactly the two tags, in address order: offset 0x2000 comes before 0x100000 - 3.
    ASSERT_EQ(dock_->Results().Rows(), 2u);
    EXPECT_EQ(dock_->Results().HitAt(0).address, big + 0x2000);
    EXPECT_EQ(dock_->Results().HitAt(1).address, big + kWindow - 3);
    EXPECT_EQ(dock_->View()->model()->rowCount(), 2);
    // The bar reads 1000 once the whole node has been searched, and the stop button is disabled
    // after the end.
    EXPECT_EQ(dock_->ProgressBar()->value(), 1000);
    EXPECT_EQ(dock_->StatusLabel()->text().toStdString(), Filled(sid::search::kHits, "2"));
    EXPECT_FALSE(dock_->StopButton()->isEnabled());

    // A double click on the second row: its region in the dump, the hit coloured at the top.
    const QModelIndex second = dock_->View()->model()->index(1, 0);
    // A real double click at the row's centre, so the view's own activation path runs rather than
    // a direct call.
    test::DoubleClick(dock_->View()->viewport(), dock_->View()->visualRect(second).center());
    QApplication::processEvents();
    // The dump shows the hit's region from its base, not from the hit address.
    EXPECT_EQ(doc_->DumpAddress(), regionBase_);
    const ViewState& state = view_->State();
    // The view carries the 8-byte search pattern, which the painter uses to colour its matches.
    ASSERT_EQ(state.patternLength, 8u);
    EXPECT_TRUE(std::equal(kTag.begin(), kTag.end(), state.pattern.begin()));
    EXPECT_EQ(state.selectedAddress, big + kWindow - 3);
    // Offsets are relative to the region base. The hit offset must lie in [topOffset, endOffset),
    // that is, on screen.
    EXPECT_LE(state.topOffset, big + kWindow - 3 - regionBase_);
    EXPECT_GT(state.endOffset, big + kWindow - 3 - regionBase_);
    view_->RepaintView();
    int hitCells = 0;
    const PaintList& paint = view_->LastPaint();
    for (const TextOutput& o : paint.outputs) {
        // A hit cell is an output in the hit colour whose text is two characters starting with
        // 'F', so one of the hex cells F1 to F8. Other coloured text is not counted.
        if (o.text == dump_colour::kHit && paint.Text(o).size() == 2 && paint.Text(o)[0] == 'F') ++hitCells;
    }
    EXPECT_GE(hitCells, 8) << "the eight bytes of the hit in the search colour";

    // Keys move through the list; Enter shows the row's hit.
    dock_->View()->setFocus();
    // Starts on row 1 so that Key_Up can be seen to move to row 0.
    dock_->View()->setCurrentIndex(dock_->View()->model()->index(1, 0));
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(dock_->View(), &up);
    EXPECT_EQ(dock_->View()->currentIndex().row(), 0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dock_->View(), &enter);
    // Return on row 0 selects the first hit, big + 0x2000.
    EXPECT_EQ(view_->State().selectedAddress, big + 0x2000);

    // Ctrl+C copies the selected row; the copy button copies every row when none is selected.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(dock_->View(), &copy);
    // Row indices for RowsText: only row 0, the row Key_Up left current.
    const std::size_t first[] = {0};
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), dock_->Results().RowsText(first));
    dock_->View()->clearSelection();
    dock_->CopyButton()->click();
    // With no selection the button copies both rows, giving two line breaks.
    EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char('\n')), 2);

    // Saved as text: every row and the status line.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("hits.txt"));
    // A new script for the save dialog: the file dialog is given the path and accepted. Any other
    // dialog type fails the EXPECT and is still accepted.
    test::ModalScript script;
    script.OnDialog([&](QDialog& dialog) {
        auto* files = dynamic_cast<QFileDialog*>(&dialog);
        EXPECT_NE(files, nullptr);
        if (files != nullptr) files->selectFile(path);
        return int(QDialog::Accepted);
    });
    dock_->SaveButton()->click();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file must equal ListText byte for byte.
    EXPECT_EQ(saved.readAll().toStdString(), dock_->Results().ListText());
}

TEST_F(SearchDockTest, TheWindowKeepsWorkingAndStopEndsTheSearch)
{
    const Address lazy = fixture_.Lazy(Address{1} << 34);  // 16 GiB never touched: a long search
    ASSERT_NE(lazy, 0u);
    SelectNodeOf(lazy);
    ASSERT_TRUE(SearchNode(QStringLiteral("F1 F2 F3 F4")));
    // The search runs in the background, so Running is already true when the command returns.
    ASSERT_TRUE(dock_->Running());
    EXPECT_TRUE(dock_->StopButton()->isEnabled());
    // The window runs its events meanwhile and the bar moves.
    int seen = dock_->ProgressBar()->value();
    bool moved = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!moved && std::chrono::steady_clock::now() < until) {
        QApplication::processEvents();
        std::this_thread::sleep_for(10ms);
        moved = dock_->ProgressBar()->value() > seen && dock_->Running();
    }
    EXPECT_TRUE(moved) << "progress while the search runs";
    // A frame command still runs while the search is in progress.
    EXPECT_TRUE(frame_->IssueCommand(cmd::kViewToolBar)) << "a command runs during the search";
    dock_->StopButton()->click();
    // The button is disabled at once on the click, before the search has actually ended.
    EXPECT_FALSE(dock_->StopButton()->isEnabled());
    ASSERT_TRUE(WaitForEnd());
    const std::string status = dock_->StatusLabel()->text().toStdString();
    // The status text must contain the stopped string, and the bar stays below the full 1000.
    EXPECT_NE(status.find(std::string(StringOrEmpty(sid::search::kStopped))), std::string::npos) << status;
    EXPECT_LT(dock_->ProgressBar()->value(), 1000);
}

TEST_F(SearchDockTest, ARefusedPatternSaysWhyAndKeepsTheDialogOpen)
{
    ASSERT_EQ(doc_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    frame_->UpdateCommandStates();
    test::ModalScript script;
    std::string detail;
    // Set inside the dialog handler after the refused Ok; -1 means the handler never ran.
    int caret = -1;
    bool typeEnabledForHex = true;
    bool typeEnabledForValue = false;
    script.OnMessage([&](const MessageBoxText& message) {
        messages_.push_back(message);
        // The detail is captured inside the message handler, at the moment its box is shown.
        detail = std::string(CurrentMessageDetail());
        return int(QMessageBox::Ok);
    });
    script.OnDialog([&](QDialog& dialog) {
        auto& search = dynamic_cast<CProcessSearchDlgWidget&>(dialog);
        search.Controls().Get<QRadioButton>(search::kPsHexRadioId)->click();
        // The type combo must be disabled in hex mode and enabled in value mode. Hex is chosen
        // again before the pattern is typed.
        typeEnabledForHex = search.Controls().Widget(search::kPsTypeComboId)->isEnabled();
        search.Controls().Get<QRadioButton>(search::kPsValueRadioId)->click();
        typeEnabledForValue = search.Controls().Widget(search::kPsTypeComboId)->isEnabled();
        search.Controls().Get<QRadioButton>(search::kPsHexRadioId)->click();
        // The 'X' makes the third byte invalid.
        search.PatternEdit()->setText(QStringLiteral("F1 F2 X3"));
        qobject_cast<QPushButton*>(search.Controls().Widget(kIdOk))->click();
        // The caret is expected at 6, the offset of 'X' in "F1 F2 X3" (F1 at 0-1, space at 2, F2
        // at 3-4, space at 5).
        caret = search.PatternEdit()->cursorPosition();
        // The result is read before reject, which the handler calls itself because a refused
        // pattern keeps the dialog open.
        const int result = dialog.result();
        dialog.reject();
        return result;
    });
    EXPECT_TRUE(frame_->IssueCommand(cmd::kProcessSearch));
    EXPECT_FALSE(typeEnabledForHex);
    EXPECT_TRUE(typeEnabledForValue);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].textId, kMsgBadPattern.textId);
    // The detail comes in the desktop's language and is compared as a whole.
    EXPECT_EQ(detail, "'X' は 16 進の数字ではありません (7)") << "the Japanese desktop says why in Japanese";
    EXPECT_EQ(caret, 6);
    // No search started and the dock stays hidden.
    EXPECT_FALSE(dock_->Running());
    EXPECT_FALSE(dock_->isVisible());
}

}  // namespace
}  // namespace kx
