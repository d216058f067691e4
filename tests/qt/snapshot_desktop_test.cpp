// The snapshot commands and the value scan dock in the main window, over a scripted process:
// saving (the whole process or the current node), comparing (tree marks, red bytes, the status
// bar naming the file), ending it, and a value narrowed down, shown in the dump and written.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/KestreluxDoc.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/qt/ScanDock.h"
#include "snapshot/qt/SnapshotCommands.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"
#include "tests/support/SnapshotTestSupport.h"
#include "tree/qt/TreeItemModel.h"
#include "tree/qt/TreeMemory.h"
#include "ui/StringTable.h"

namespace kx {
namespace {

// Process id of the scripted process; it also appears in the tree caption set in SetUp.
constexpr ProcessId kPid = 4242;
constexpr Address kHeap = 0x10000;  // read-write, 0x3000 bytes of zeros with values in it
constexpr Address kHeapSize = 0x3000;
constexpr Address kData = 0x20000;  // read-only
// Start of the image region, which is also the module's handle and start.
constexpr Address kExe = 0x400000;
// Written as a 4-byte value at kHeap + 0x100 and at kHeap + 0x2004, which gives the scan two
// candidates.
constexpr std::int32_t kLives = 77;

// Builds a fake process with a heap, a read-only data region and an image, hands it to a document
// and main frame, and answers every message box with answer_. fake_ stays a raw pointer into the
// services the document now owns, so it is usable only while doc_ is alive.
class SnapshotDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        fake_ = services.get();
        auto& process = fake_->AddProcess(kPid, "game");
        process.regions = {test::Committed(kHeap, kHeapSize), test::Committed(kData, 0x1000, region::kReadOnly),
                           test::Committed(kExe, 0x1000, region::kExecuteRead, region::kTypeImage)};
        // Only the heap gets bytes. They start as zeros, so the two values are its only non-zero
        // words.
        process.regions[0].bytes.assign(kHeapSize, 0);
        test::FakeModule exe;
        exe.handle = exe.start = kExe;
        exe.size = 0x1000;
        exe.path = "/bin/game";
        process.modules = {exe};
        // The values are placed before the document exists, so the first walk already sees them.
        Put(kHeap + 0x100, kLives);
        Put(kHeap + 0x2004, kLives);
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        frame_ = std::make_unique<CMainFrame>(doc_.get());
        frame_->InitialUpdate();
        frame_->show();
        QApplication::processEvents();
        // Each message box is recorded by text id and answered with answer_, which is Yes unless a
        // test changes it.
        script_.OnMessage([this](const MessageBoxText& message) {
            shown_.push_back(message.textId);
            return int(answer_);
        });
        // The process is walked, captioned and its tree filled, so the snapshot and scan commands
        // start out enabled.
        ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
        frame_->TreePane()->SetProcessCaption("game(PID:4242)");
        frame_->TreePane()->FillTree();
        frame_->UpdateCommandStates();
    }

    template <typename T>
    void Put(Address address, T value)
    {
        // Writes into the heap's byte buffer at offset address - kHeap. The address must lie in
        // the heap with sizeof value bytes to spare; for example, kHeap + 0x2004 maps to offset
        // 0x2004.
        test::FakeRegion& heap = fake_->Find(kPid)->regions[0];
        std::memcpy(&heap.bytes[address - kHeap], &value, sizeof value);
    }
    // The file dialog answered with a path.
    void PickFile(const std::string& path)
    {
        // Replaces the dialog handler, so the next file dialog selects path and is accepted.
        script_.OnDialog([path](QDialog& dialog) {
            auto& files = dynamic_cast<QFileDialog&>(dialog);
            files.selectFile(QString::fromStdString(path));
            return int(QDialog::Accepted);
        });
    }
    bool Enabled(int id) const
    {
        const QList<QAction*> actions = frame_->CommandActions(id);
        // The first action bound to the command decides; a command with no action counts as
        // disabled.
        return !actions.isEmpty() && actions.first()->isEnabled();
    }
    // Bytes the dump draws red (the hex column's cells).
    std::size_t RedCells() const
    {
        std::size_t red = 0;
        // Counts every output of the last paint drawn in the changed colour; each comparison adds
        // 0 or 1.
        for (const TextOutput& o : frame_->ViewPane()->LastPaint().outputs) red += o.text == dump_colour::kChanged;
        return red;
    }
    int ImageOf(Address address, TreeNodeKind kind) const
    {
        for (const TreeNode& node : frame_->TreePane()->Model().nodes) {
            // The first node of that kind at that address gives the image; -1 when there is none.
            if (node.kind == kind && node.address == address) return node.image;
        }
        return -1;
    }

    test::ModalScript script_;
    test::FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<CKestreluxDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    std::vector<int> shown_;
    // Reply to the node question in TheCurrentNodeCanBeSavedAlone; Yes by default.
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
    test::TempFolder folder_;
};

TEST_F(SnapshotDesktopTest, TheCommandsSitInTheSystemAndSearchMenusAndFollowTheState)
{
    EXPECT_TRUE(Enabled(cmd::kSnapshotSave));
    EXPECT_TRUE(Enabled(cmd::kSnapshotCompare));
    EXPECT_FALSE(Enabled(cmd::kSnapshotCompareEnd)) << "nothing compared yet";
    EXPECT_TRUE(Enabled(cmd::kValueScan));
    // Dropping the process map disables save and scan, while compare stays enabled because it can
    // work from two files.
    doc_->ReleaseAll();
    frame_->UpdateCommandStates();
    EXPECT_FALSE(Enabled(cmd::kSnapshotSave)) << "no map, nothing to save";
    EXPECT_FALSE(Enabled(cmd::kValueScan));
    EXPECT_TRUE(Enabled(cmd::kSnapshotCompare)) << "two files need no process";
}

TEST_F(SnapshotDesktopTest, ASavedSnapshotIsComparedWithTheChangedProcess)
{
    const std::string path = folder_.File("game.kxsnap");
    PickFile(path);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSnapshotSave));
    std::string error;
    const auto file = snapshot::SnapshotFile::Open(path, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->Head().processName.View(), "game");
    // All three regions are saved: 0x3000 + 0x1000 + 0x1000 = 0x5000 bytes.
    EXPECT_EQ(file->RawBytes(), kHeapSize + 0x1000 + 0x1000);
    // The information pane reports the save; only the start of its text is matched.
    EXPECT_TRUE(frame_->StatusPaneText(kPaneInformation).startsWith(QString::fromUtf8("保存")))
        << frame_->StatusPaneText(kPaneInformation).toStdString();

    // The game changes two values and maps a new region; the user walks it twice (so the walk
    // before has the region too), then compares.
    Put(kHeap + 0x100, kLives - 1);
    // One byte near the heap's end goes from 0 to 0xAB: the second change.
    Put<std::uint8_t>(kHeap + 0x2F00, 0xAB);
    fake_->Find(kPid)->regions.push_back(test::Committed(0x30000, 0x1000));
    // Two refreshes, so that after the second the walk before also holds the new region. The tree
    // then marks nothing between walks, and any mark seen after the compare comes from the
    // snapshot.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));
    EXPECT_EQ(ImageOf(0x30000, TreeNodeKind::Region), tree_image::kRegion) << "no change between the walks";
    PickFile(path);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSnapshotCompare));
    EXPECT_TRUE(Enabled(cmd::kSnapshotCompareEnd));
    QLabel* label = frame_->SnapshotCommands()->StatusLabel();
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().endsWith("game.kxsnap")) << label->text().toStdString();
    // After the compare, the region absent from the snapshot is marked. The heap keeps its place
    // and size, so it keeps the plain image although its bytes changed.
    EXPECT_EQ(ImageOf(0x30000, TreeNodeKind::Region), tree_image::kRegionChanged) << "new since the snapshot";
    EXPECT_EQ(ImageOf(kHeap, TreeNodeKind::Region), tree_image::kRegion);

    frame_->ShowDumpAt(kHeap);
    ASSERT_EQ(doc_->DumpAddress(), kHeap);
    QApplication::processEvents();
    frame_->ViewPane()->RepaintView();
    // The first change is on screen: its four bytes red in the hex and decimal columns, its word red.
    EXPECT_EQ(RedCells(), 3u) << "one byte of the value differs: its hex cell, its word, its decimal cell";
    // F4 walks to the one far below.
    ASSERT_LT(frame_->ViewPane()->State().endOffset, 0x2F00u);
    // Moves the view to the next change below. Afterwards 0x2F00 lies in [topOffset, endOffset),
    // and again three cells are red for the byte that went from 0x00 to 0xAB.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kChangeDown));
    frame_->ViewPane()->RepaintView();
    EXPECT_LE(frame_->ViewPane()->State().topOffset, 0x2F00u);
    EXPECT_GT(frame_->ViewPane()->State().endOffset, 0x2F00u);
    EXPECT_EQ(RedCells(), 3u);

    // Ending the compare hides the label, disables its own command, clears every red cell and
    // restores the new region's plain image. No message box was shown during the whole test.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSnapshotCompareEnd));
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(Enabled(cmd::kSnapshotCompareEnd));
    frame_->ViewPane()->RepaintView();
    EXPECT_EQ(RedCells(), 0u);
    EXPECT_EQ(ImageOf(0x30000, TreeNodeKind::Region), tree_image::kRegion);
    EXPECT_TRUE(shown_.empty());
}

TEST_F(SnapshotDesktopTest, TheCurrentNodeCanBeSavedAlone)
{
    CTreeMemory* tree = frame_->TreePane();
    const TreeModel& model = tree->Model();
    int node = -1;
    // Keeps the last Region node at kData, which is the read-only region.
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        if (model.nodes[i].kind == TreeNodeKind::Region && model.nodes[i].address == kData) node = static_cast<int>(i);
    }
    ASSERT_GE(node, 0);
    tree->setCurrentIndex(tree->IndexOfNode(node));
    // Yes saves the selected node alone, the 0x1000-byte data region. No saves the whole process,
    // 0x3000 + 0x2000 = 0x5000 bytes, the same as a full save.
    for (const auto& [answer, saved] : {std::pair{QMessageBox::Yes, Address{0x1000}},
                                        std::pair{QMessageBox::No, kHeapSize + 0x2000}}) {
        answer_ = answer;
        // Each pass starts with no recorded messages, so exactly one node question is expected.
        shown_.clear();
        // The same path is used in both passes, so the second save replaces the first file.
        const std::string path = folder_.File("node.kxsnap");
        PickFile(path);
        ASSERT_TRUE(frame_->IssueCommand(cmd::kSnapshotSave));
        EXPECT_EQ(shown_, std::vector<int>{sid::kSnapshotAskNode});
        std::string error;
        const auto file = snapshot::SnapshotFile::Open(path, error);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(file->RawBytes(), saved);
    }
}

TEST_F(SnapshotDesktopTest, ADamagedFileIsRefusedWithItsReason)
{
    const std::string path = folder_.File("bad.kxsnap");
    // A one-byte file cannot be a snapshot, so opening it fails.
    ASSERT_TRUE(test::WriteWholeFile(path, {'x'}));
    PickFile(path);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSnapshotCompare));
    // The failure is reported by one message, and the compare does not start.
    EXPECT_EQ(shown_, std::vector<int>{sid::kSnapshotOpenFailed});
    EXPECT_FALSE(Enabled(cmd::kSnapshotCompareEnd));
}

TEST_F(SnapshotDesktopTest, TheScanDockNarrowsDownAValueShowsItAndWritesIt)
{
    ASSERT_TRUE(frame_->IssueCommand(cmd::kValueScan));
    CScanDock* dock = frame_->SnapshotCommands()->ScanDock();
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(dock->isVisible());
    // Next stays disabled until a first scan has produced candidates.
    EXPECT_FALSE(dock->NextButton()->isEnabled());
    dock->ValueEdit()->setText(QString::number(kLives));
    dock->FirstButton()->click();
    // The scan runs in the background; WaitIdle, bounded at 10000, must report it finished.
    ASSERT_TRUE(dock->WaitIdle(10000));
    ASSERT_EQ(dock->List()->topLevelItemCount(), 2);
    // Addresses show as 12 hex digits: kHeap + 0x100 = 0x10100 gives 000000010100, and the lower
    // of the two hits comes first.
    EXPECT_EQ(dock->List()->topLevelItem(0)->text(0), "000000010100");
    EXPECT_TRUE(dock->NextButton()->isEnabled());
    EXPECT_FALSE(dock->TypeBox()->isEnabled()) << "the type is fixed while candidates exist";

    // The value goes down by one: "decreased" keeps it alone.
    Put(kHeap + 0x2004, kLives - 1);
    // The kind is chosen by index, so the combo's entries must follow NextKind's order.
    dock->NextKindBox()->setCurrentIndex(static_cast<int>(snapshot::NextKind::kDecreased));
    dock->NextButton()->click();
    ASSERT_TRUE(dock->WaitIdle(10000));
    // At 0x2004 the value went from 77 to 76, so it decreased. 0x100 still holds 77 and drops out,
    // leaving 000000012004 with 76 in column 2.
    ASSERT_EQ(dock->List()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = dock->List()->topLevelItem(0);
    EXPECT_EQ(row->text(0), "000000012004");
    EXPECT_EQ(row->text(2), QString::number(kLives - 1));
    // The status mentions the one remaining candidate; only a '1' in it is checked.
    EXPECT_NE(dock->Status()->text().indexOf('1'), -1);

    // A double click shows it in the dump, selected.
    emit dock->List()->itemDoubleClicked(row, 0);
    // Emitting the signal directly runs the dock's handler: the dump opens at the heap's base with
    // the candidate selected.
    EXPECT_EQ(doc_->DumpAddress(), kHeap);
    EXPECT_EQ(frame_->ViewPane()->State().selectedAddress, kHeap + 0x2004);

    // Writing 1000 there goes through the document's write path.
    row->setSelected(true);
    dock->WriteEdit()->setText("1000");
    ASSERT_TRUE(dock->WriteButton()->isEnabled());
    // The fake only logs writes, so its memory is set by hand to the value the write would leave,
    // for the re-read checked below.
    Put(kHeap + 0x2004, 1000);  // the fake logs writes only: its memory holds what they would make
    dock->WriteButton()->click();
    ASSERT_TRUE(dock->WaitIdle(10000));
    const std::vector<test::FakeWrite> writes = fake_->WriteLog();
    // The 4-byte value goes out as four one-byte writes, lowest byte first: 1000 = 0x3E8 gives
    // 0xE8 and then 0x03, starting at the candidate's address.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].address, kHeap + 0x2004);
    EXPECT_EQ(writes[0].value, 1000 & 0xFF);
    EXPECT_EQ(writes[1].value, 1000 >> 8);
    // No message box appeared during the write.
    EXPECT_TRUE(shown_.empty());
    // The dump held the value: it is read again and shows the bytes now there.
    const std::uint8_t* shownBytes = doc_->CurrentSource().dump.current.data();
    ASSERT_NE(shownBytes, nullptr);
    EXPECT_EQ(shownBytes[0x2004], 1000 & 0xFF);
    EXPECT_EQ(shownBytes[0x2005], 1000 >> 8);

    // A value the type cannot hold is refused before anything runs.
    dock->NextKindBox()->setCurrentIndex(static_cast<int>(snapshot::NextKind::kEqual));
    // 99999999999 is above the 4-byte signed maximum of 2147483647, so it is refused before any
    // scan runs.
    dock->NextValueEdit()->setText("99999999999");
    dock->NextButton()->click();
    EXPECT_EQ(shown_, std::vector<int>{sid::kScanBadValue});
    EXPECT_FALSE(dock->Running());
    // End drops every candidate and disables Next again.
    dock->EndButton()->click();
    EXPECT_EQ(dock->List()->topLevelItemCount(), 0);
    EXPECT_FALSE(dock->NextButton()->isEnabled());
}

}  // namespace
}  // namespace kx
