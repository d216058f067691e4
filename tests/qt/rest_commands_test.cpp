// Properties, text export, memory rewrite and help, driven through the main window's commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/qt/HelpWindow.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/MemoryRewriteDlg.h"
#include "frame/qt/PropertiesDlg.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"
#include "tree/qt/TreeMemory.h"
#include "ui/qt/DialogUnits.h"

namespace kx {
namespace {

// Process ID of the scripted target; it appears in the expected captions as target(PID:4242).
constexpr ProcessId kPid = 4242;
constexpr Address kHeap = 0x10000;  // read-write, 0x2000 bytes
constexpr Address kData = 0x20000;  // a read-only view of a file
// The one module, /bin/target, starts here, and its only region is an image at the same base, so
// the export lists it as a module line with that region beneath.
constexpr Address kExe = 0x400000;

// Reads in binary so CR LF line ends are compared exactly as written; a file that cannot be opened
// yields an empty string.
std::string ReadFile(const QString& path)
{
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Delivers a press and its release straight to the widget through sendEvent, so the key reaches it
// whichever widget has focus.
void SendKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Types text into a row's edit and confirms it with Enter, as a user does.
void EnterValue(CMemoryRewriteDlg& dialog, int row, const QString& text)
{
    dialog.Edit(row)->setText(text);
    // Enter on the edit itself confirms the row; the rewrite tests show that setting the text
    // alone, or Enter on a button, confirms nothing.
    SendKey(dialog.Edit(row), Qt::Key_Return);
}

// One message box the frame asked to show, with the detail text current at that moment, kept so
// tests can check both after the command returns.
struct Shown {
    MessageBoxText message;
    std::string detail;
};

// The main window over a scripted process, for the paths a real process cannot be made to take.
class FakeFrameTest : public ::testing::Test {
protected:
    // 48 address bits give the twelve-digit addresses, such as 000000020000, that the expected
    // texts use.
    void SetUp() override { Start(48); }

    // Builds a fresh scripted process, document and main frame; tests call it again to switch
    // address width, so the old frame is released first, while the document it was given still
    // exists.
    void Start(int addressBits)
    {
        frame_.reset();
        auto services = std::make_unique<test::FakeProcessServices>();
        // Only a raw pointer is kept: the services are owned by the document after the move below,
        // so fake_ is valid as long as doc_ lives.
        fake_ = services.get();
        fake_->addressBits = addressBits;
        auto& process = fake_->AddProcess(kPid, "target");
        // Three regions: the heap, private and read-write; a read-only file mapping; and the
        // executable's image.
        process.regions = {test::Committed(kHeap, 0x2000),
                           test::Committed(kData, 0x1000, region::kReadOnly, region::kTypeMapped),
                           test::Committed(kExe, 0x1000, region::kExecuteRead, region::kTypeImage)};
        // The blank in the name checks that the mapping file name is carried whole into properties
        // and export.
        process.mappedNames[kData] = "/tmp/data file";
        test::FakeModule exe;
        // Handle and start both equal the image base, so the module lines up with the image region
        // at kExe.
        exe.handle = exe.start = kExe;
        exe.size = 0x1000;
        exe.path = "/bin/target";
        process.modules = {exe};
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        frame_ = std::make_unique<CMainFrame>(doc_.get());
        frame_->InitialUpdate();
        // The window is shown and pending events handled so its panes are laid out before any
        // click or key is sent.
        frame_->show();
        QApplication::processEvents();
        // Every message box is recorded with its detail instead of shown, and answered with
        // answer_, read as each box appears, so a test may change it beforehand.
        script_.OnMessage([this](const MessageBoxText& message) {
            shown_.push_back({message, std::string(CurrentMessageDetail())});
            return int(answer_);
        });
    }

    void SelectTarget()
    {
        ASSERT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
        // The root node shows this caption; the ended-process checks expect it with " (終了)"
        // appended.
        frame_->TreePane()->SetProcessCaption("target(PID:4242)");
        frame_->TreePane()->FillTree();
    }

    // Opens the heap's dump and selects a byte of it.
    void SelectByte(Address offset)
    {
        // The selection is written into the view's state directly rather than clicked, so address
        // and offset must be kept in step: offset 0x10 gives the address 0x10010.
        frame_->ShowDumpAt(kHeap);
        ASSERT_EQ(doc_->DumpAddress(), kHeap);
        frame_->ViewPane()->State().selectedAddress = kHeap + offset;
        frame_->ViewPane()->State().selectedOffset = offset;
    }

    // Depth-first walk from the root with an explicit stack; only leaves are compared, so a group
    // or module node is never returned, and an invalid index means no leaf has the address. Asking
    // for kNoAddress finds the node left for a region that has gone.
    QModelIndex ItemAt(Address address) const
    {
        const QAbstractItemModel* model = frame_->TreePane()->model();
        std::vector<QModelIndex> pending = {frame_->TreePane()->RootIndex()};
        while (!pending.empty()) {
            const QModelIndex index = pending.back();
            pending.pop_back();
            const int rows = model->rowCount(index);
            if (rows == 0 && CTreeMemory::ItemAddress(index) == address) return index;
            for (int i = 0; i < rows; ++i) pending.push_back(model->index(i, 0, index));
        }
        return {};
    }

    // Clicks an item's label as a user does, its parents opened and the item in view.
    void ClickItem(const QModelIndex& item, Qt::MouseButton button = Qt::LeftButton)
    {
        CTreeMemory* tree = frame_->TreePane();
        // Every closed parent is expanded and the item scrolled into view, then events are handled
        // so ItemHitRect gives the row's laid-out place.
        for (QModelIndex parent = item.parent(); parent.isValid(); parent = parent.parent()) tree->expand(parent);
        tree->scrollTo(item);
        QApplication::processEvents();
        const QRect hit = tree->ItemHitRect(item);
        // The click lands 20 pixels inside the left of the item's hit rectangle, at its vertical
        // middle.
        test::Click(tree->viewport(), QPoint(hit.left() + 20, hit.center().y()), button);
    }

    // Right-clicks a leaf, picks "プロパティ" from the popup and hands the dialog to inspect.
    void OpenProperties(const QModelIndex& item, const std::function<void(CPropertiesDlg&)>& inspect)
    {
        bool opened = false;
        // The popup handler triggers the Properties entry only if it is enabled; a disabled entry
        // opens no dialog and the check on opened fails.
        script_.OnPopup([](QMenu& menu, const QPoint&) {
            for (QAction* action : menu.actions()) {
                if (action->data().toInt() == cmd::kProperties && action->isEnabled()) action->trigger();
            }
        });
        // opened is set only if a dialog reaches the script during the click; the dialog is cast
        // to CPropertiesDlg, which throws std::bad_cast for any other dialog, and is then
        // accepted.
        script_.OnDialog([&](QDialog& dialog) {
            opened = true;
            inspect(dynamic_cast<CPropertiesDlg&>(dialog));
            return int(QDialog::Accepted);
        });
        ClickItem(item, Qt::RightButton);
        EXPECT_TRUE(opened);
    }

    // The rows the properties dialog lists for a leaf.
    std::vector<std::pair<QString, QString>> PropertiesOf(const QModelIndex& item)
    {
        // Collects each top-level row as a name and value pair, checking the column headings and
        // the widths 120 and 160 along the way.
        std::vector<std::pair<QString, QString>> rows;
        OpenProperties(item, [&](CPropertiesDlg& properties) {
            QTreeWidget* list = properties.List();
            EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("名称"));
            EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("内容"));
            EXPECT_EQ(list->header()->sectionSize(0), 120);
            EXPECT_EQ(list->header()->sectionSize(1), 160);
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                rows.emplace_back(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
            }
        });
        return rows;
    }

    test::ModalScript script_;
    test::FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<CKestreluxDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    std::vector<Shown> shown_;
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
};

TEST_F(FakeFrameTest, AtStartPropertiesRewriteAndHelpAreEnabledAndSaveIsNot)
{
    // A command may have more than one action; there must be at least one, and every one must be
    // enabled.
    for (const int id : {cmd::kProperties, cmd::kRewrite, cmd::kHelpIndex}) {
        const QList<QAction*> actions = frame_->CommandActions(id);
        ASSERT_FALSE(actions.isEmpty()) << id;
        for (const QAction* action : actions) EXPECT_TRUE(action->isEnabled()) << id;
    }
    for (const QAction* action : frame_->CommandActions(cmd::kSaveFile)) EXPECT_FALSE(action->isEnabled());
    // Counts any dialog at all; each is answered with Rejected so nothing stays open.
    int dialogs = 0;
    script_.OnDialog([&](QDialog&) { return ++dialogs, int(QDialog::Rejected); });
    // The disabled save command is refused: IssueCommand returns false and no file dialog appears.
    EXPECT_FALSE(frame_->IssueCommand(cmd::kSaveFile));
    // Without a selected byte the rewrite command opens nothing.
    EXPECT_TRUE(frame_->IssueCommand(cmd::kRewrite));
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(shown_.empty());
}

TEST_F(FakeFrameTest, ALongPropertyValueShowsWholeInItsTipAndCanBeCopied)
{
    // Long enough to be wider than the value column at its width of 160.
    const std::string longName = "/usr/lib/x86_64-linux-gnu/kestrelux/a-rather-long-library-name.so.6.0.42";
    fake_->Find(kPid)->mappedNames[kData] = longName;
    SelectTarget();
    const QModelIndex data = ItemAt(kData);
    ASSERT_TRUE(data.isValid());
    QApplication::clipboard()->clear();
    OpenProperties(data, [&](CPropertiesDlg& properties) {
        QDialog& dialog = properties;
        dialog.show();
        QTreeWidget* list = properties.List();
        // Index 7 is the eighth row, after the seven region fields that come before
        // MappingFileName.
        QTreeWidgetItem* name = list->topLevelItem(7);
        EXPECT_EQ(name->text(0), QStringLiteral("MappingFileName"));
        EXPECT_EQ(name->toolTip(1).toStdString(), longName);
        // Without this the tip and copy checks would pass even for a value that fits its column.
        EXPECT_GT(list->fontMetrics().horizontalAdvance(name->text(1)), list->header()->sectionSize(1))
            << "the value is wider than its column, so only the tip shows it whole";
        list->setCurrentItem(name);
        // As when it runs modal: the dialog is the active window, so no key of the main window's applies.
        dialog.activateWindow();
        QApplication::processEvents();
        list->setFocus();
        // Ctrl+C goes to the list itself, as the focused widget of the active dialog.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(list, &press);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), longName) << "Ctrl+C copies the value";
        EXPECT_TRUE(list->actions().contains(properties.CopyAction())) << "and the list's menu has the item";
        // The tab separates the shortcut text shown after the label in a menu.
        EXPECT_TRUE(properties.CopyAction()->text().startsWith(QStringLiteral("コピー(&C)\t")));
    });
}

TEST_F(FakeFrameTest, AnEndedProcessSaysSoAndKeepsItsTreeAndItsBytes)
{
    SelectTarget();
    frame_->ShowDumpAt(kHeap);
    const std::size_t nodes = frame_->TreePane()->Model().nodes.size();
    const QString memoryDate = frame_->StatusPaneText(kPaneMemoryDate);
    const QString moduleDate = frame_->StatusPaneText(kPaneModuleDate);
    // The target can no longer be opened, as after it ends.
    fake_->Find(kPid)->canOpen = false;

    ASSERT_TRUE(frame_->IssueCommand(cmd::kDumpRefresh));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message, kMsgNoProcess);
    EXPECT_EQ(frame_->TreePane()->RootIndex().data().toString(), QStringLiteral("target(PID:4242) (終了)"));
    EXPECT_EQ(doc_->CurrentSource().dump.current.length(), 0x2000u) << "the dump is not blanked";
    std::size_t rows = 0;
    // Counts outputs that begin a line, at x 0, below the first row; any such output means dump
    // lines are still painted after the failed refresh.
    for (const TextOutput& output : frame_->ViewPane()->LastPaint().outputs) rows += output.y > 0 && output.x == 0;
    EXPECT_GT(rows, 0u) << "its lines are still painted";
    EXPECT_EQ(frame_->StatusPaneText(kPaneMemoryDate), memoryDate);

    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].message, kMsgNoProcess);
    // The node count taken before the process ended must be unchanged.
    EXPECT_EQ(frame_->TreePane()->Model().nodes.size(), nodes) << "the last tree stays";
    EXPECT_EQ(frame_->TreePane()->RootIndex().data().toString(), QStringLiteral("target(PID:4242) (終了)"));
    EXPECT_EQ(frame_->StatusPaneText(kPaneModuleDate), moduleDate) << "no new time for a walk that found nothing";
}

TEST_F(FakeFrameTest, AClickOnAGoneRegionSaysInTheDescriptionPaneThatItIsGone)
{
    SelectTarget();
    // The second region is the read-only mapping at kData; after the refresh its node remains, at
    // kNoAddress.
    fake_->Find(kPid)->regions.erase(fake_->Find(kPid)->regions.begin() + 1);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));
    const QModelIndex gone = ItemAt(kNoAddress);
    ASSERT_TRUE(gone.isValid());
    // Twice: the second click finds the no-address mark already shown and reads nothing.
    for (int i = 0; i < 2; ++i) {
        ClickItem(gone);
        // The pane text is the fixed notice, a blank, then the node's own label.
        EXPECT_EQ(frame_->StatusPaneText(kPaneInformation), QStringLiteral("領域が存在しません。 ") + gone.data().toString());
    }
}

TEST_F(FakeFrameTest, KeysOnTheTreeOpenARowAndItsMenuAsTheMouseDoes)
{
    SelectTarget();
    CTreeMemory* tree = frame_->TreePane();
    const QModelIndex heap = ItemAt(kHeap);
    ASSERT_TRUE(heap.isValid());
    // The parents are opened so the heap's row is visible to the key handling.
    for (QModelIndex parent = heap.parent(); parent.isValid(); parent = parent.parent()) tree->expand(parent);
    tree->setCurrentIndex(heap);
    SendKey(tree, Qt::Key_Return);
    EXPECT_EQ(doc_->DumpAddress(), kHeap) << "Enter opens the row as a click does";
    EXPECT_FALSE(frame_->StatusPaneText(kPaneInformation).isEmpty());

    // Shift+F10 and the Menu key, the two keyboard requests for a context menu; each must show the
    // tree's popup for the current row and leave its address as the clicked one.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                         std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)}}) {
        const QMenu* shownMenu = nullptr;
        script_.OnPopup([&](QMenu& menu, const QPoint&) { shownMenu = &menu; });
        tree->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(tree, &press);
        QApplication::processEvents();
        EXPECT_EQ(shownMenu, frame_->ContextMenu(kTreePopup)) << key;
        EXPECT_EQ(tree->ClickedAddress(), kHeap);
    }
    // F5 reaches the dump refresh as a shortcut of its action.
    EXPECT_TRUE(frame_->CommandAction(cmd::kDumpRefresh)->shortcuts().contains(QKeySequence(Qt::Key_F5)));
}

TEST_F(FakeFrameTest, ARefreshKeepsTheOpenNodesAndTheCurrentNode)
{
    SelectTarget();
    CTreeMemory* tree = frame_->TreePane();
    const QModelIndex data = ItemAt(kData);
    ASSERT_TRUE(data.isValid());
    // The data region's parent is the group node at 000000010000, which also holds the heap; its
    // open state is what must survive the refresh.
    tree->expand(data.parent());
    tree->setCurrentIndex(data);
    // Its text is read now, as the old index need not stay usable once the tree is refilled.
    const QString parentText = data.parent().data().toString();

    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));
    // The index is looked up again after the refresh rather than reused.
    const QModelIndex again = ItemAt(kData);
    ASSERT_TRUE(again.isValid());
    EXPECT_TRUE(tree->isExpanded(again.parent())) << parentText.toStdString();
    EXPECT_EQ(tree->currentIndex(), again);
    EXPECT_TRUE(tree->isExpanded(tree->RootIndex()));
}

TEST_F(FakeFrameTest, PropertiesListTheClickedRegionAndNothingForAGoneOne)
{
    SelectTarget();
    const QModelIndex data = ItemAt(kData);
    ASSERT_TRUE(data.isValid());
    // Values are fixed-width hex: addresses in twelve digits for 48 bits, other fields in eight,
    // and the region size adds its decimal value, 0x1000 being 4096.
    const std::vector<std::pair<QString, QString>> expected{{"BaseAddress", "000000020000"},
                                                            {"AllocationBase", "000000020000"},
                                                            {"AllocationProtect", "00000002"},
                                                            {"RegionSize", "00001000(4096)"},
                                                            {"State", "00001000"},
                                                            {"Protect", "00000002"},
                                                            {"Type", "00040000"},
                                                            {"MappingFileName", "/tmp/data file"}};
    EXPECT_EQ(PropertiesOf(data), expected);
    // The right-click also records the node as the clicked address.
    EXPECT_EQ(frame_->TreePane()->ClickedAddress(), kData);

    // The region goes away; after a refresh its node stands for it at the gone address.
    fake_->Find(kPid)->regions.erase(fake_->Find(kPid)->regions.begin() + 1);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kProcessRefresh));
    const QModelIndex gone = ItemAt(kNoAddress);
    ASSERT_TRUE(gone.isValid());
    // A node without a current region gives an empty list rather than stale values.
    EXPECT_TRUE(PropertiesOf(gone).empty());
}

TEST_F(FakeFrameTest, RewriteKeysOnlyEnterConfirmsAndEscapeDoesNotClose)
{
    SelectTarget();
    // With the selection at heap offset 0x10, row n stands for the byte at 0x10010 + n; row 2 is
    // 0x10012, labelled 0000:0001:0012.
    SelectByte(0x10);
    bool ran = false;
    script_.OnDialog([&](QDialog& dialog) {
        auto& rewrite = dynamic_cast<CMemoryRewriteDlg&>(dialog);
        ran = true;
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("メモリ書き換え"));
        // OK stays disabled until a row holds a confirmed value.
        EXPECT_FALSE(rewrite.OkButton()->isEnabled());
        // Escape is sent to an edit and to the dialog; it stays open and its result is still 0, as
        // nothing has set it.
        SendKey(rewrite.Edit(0), Qt::Key_Escape);
        SendKey(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), 0);
        // Enter on a button neither presses OK nor confirms anything.
        rewrite.Edit(3)->setText("77");
        // Row 3's text is typed but never confirmed, so its new value stays kNoNewValue.
        SendKey(rewrite.OkButton(), Qt::Key_Return);
        SendKey(rewrite.CancelButton(), Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(rewrite.OkButton()->isEnabled());
        EXPECT_EQ(rewrite.Logic().NewValues()[3], kNoNewValue);

        EnterValue(rewrite, 2, "1ff");
        // The label shows the address, the old byte in two upper-case hex digits from the fake's
        // contents, an arrow and the new value in upper case; a value of more than two digits,
        // like 1FF, is accepted.
        EXPECT_EQ(rewrite.Label(2)->text(), QStringLiteral("0000:0001:0012 %1 -> 1FF")
                                                .arg(unsigned{test::FakeByteAt(kHeap + 0x12)}, 2, 16, QChar(u'0'))
                                                .toUpper());
        // The edit is emptied once its value moves into the label.
        EXPECT_TRUE(rewrite.Edit(2)->text().isEmpty());
        EXPECT_TRUE(rewrite.OkButton()->isEnabled());
        // Cancel after entries writes nothing.
        rewrite.CancelButton()->click();
        return dialog.result();
    });
    EXPECT_TRUE(frame_->IssueCommand(cmd::kRewrite));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(fake_->WriteLog().empty());
    EXPECT_TRUE(shown_.empty());
}

TEST_F(FakeFrameTest, RewriteRefusesARowThatIsNoHexNumberAndWritesNothingForIt)
{
    SelectTarget();
    SelectByte(0x10);
    script_.OnDialog([&](QDialog& dialog) {
        auto& rewrite = dynamic_cast<CMemoryRewriteDlg&>(dialog);
        // Entries are confirmed in row order, so the invalid entry's message comes first and the
        // empty entry's second.
        EnterValue(rewrite, 5, "ZZ");
        EXPECT_EQ(rewrite.Edit(5)->text(), QStringLiteral("ZZ")) << "left for the user to correct";
        EXPECT_EQ(rewrite.Logic().NewValues()[5], kNoNewValue);
        EXPECT_FALSE(rewrite.OkButton()->isEnabled());
        EnterValue(rewrite, 6, "");
        // Row 7 is the byte at 0x10017, the only write expected.
        EnterValue(rewrite, 7, "3C");
        // Accepted is returned without clicking OK, and the command still writes the confirmed
        // row.
        return int{QDialog::Accepted};
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kRewrite));
    // At least two messages; any later ones are not checked.
    ASSERT_GE(shown_.size(), 2u);
    EXPECT_EQ(shown_[0].message, kMsgInvalidInput);
    EXPECT_EQ(shown_[1].message, kMsgNotEntered);
    // Only the one valid row reaches the process.
    const std::vector<test::FakeWrite> writes = fake_->WriteLog();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, kHeap + 0x17);
    EXPECT_EQ(writes[0].value, 0x3C);
}

TEST_F(FakeFrameTest, RewriteOpensNothingForASelectionOfAnotherImage)
{
    SelectTarget();
    SelectByte(0x10);
    // A selection left from a dump at another address would give rows of the wrong addresses.
    frame_->ViewPane()->State().selectedAddress = kData + 0x10;
    int dialogs = 0;
    // Each dialog is counted and answered with Rejected.
    script_.OnDialog([&](QDialog&) { return ++dialogs, int(QDialog::Rejected); });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kRewrite));
    EXPECT_EQ(dialogs, 0);
    // With the selection back inside the heap, the same command opens the dialog once.
    frame_->ViewPane()->State().selectedAddress = kHeap + 0x10;
    ASSERT_TRUE(frame_->IssueCommand(cmd::kRewrite));
    EXPECT_EQ(dialogs, 1);
}

TEST_F(FakeFrameTest, RewriteThatFailsPartWayNamesTheFirstByteNotWritten)
{
    SelectTarget();
    SelectByte(0x10);
    // The write at 0x10013, row 3 of a selection at offset 0x10, fails; the message detail must
    // name that address as 0000:0001:0013.
    fake_->Find(kPid)->writeFailures = {kHeap + 0x13};
    script_.OnDialog([](QDialog& dialog) {
        auto& rewrite = dynamic_cast<CMemoryRewriteDlg&>(dialog);
        // Every row gets a confirmed value before OK is clicked.
        for (int row = 0; row < kRewriteRows; ++row) EnterValue(rewrite, row, "5A");
        rewrite.OkButton()->click();
        return dialog.result();
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kRewrite));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message, kMsgWriteFailed);
    EXPECT_NE(shown_[0].detail.find("0000:0001:0013"), std::string::npos) << shown_[0].detail;
    EXPECT_EQ(fake_->WriteLog().size(), 15u);
}

// One address width with the labels expected on the first and the last row.
struct LabelCase {
    int addressBits;
    const char* firstLabel;
    const char* lastLabel;
};

TEST_F(FakeFrameTest, RowsNearTheImageEndEndAtItsLastByteAndLabelsFitTheirDigits)
{
    for (const LabelCase& c :
         {LabelCase{32, "0001:1FF0", "0001:1FFF"}, LabelCase{48, "0000:0001:1FF0", "0000:0001:1FFF"}}) {
        // Start drops the frame built in SetUp and builds one for this width.
        Start(c.addressBits);
        SelectTarget();
        // The heap is 0x2000 bytes, so its last byte is at offset 0x1FFF; sixteen rows from 0x1FFA
        // would run past it, so rows 0 to 15 cover 0x1FF0 to 0x1FFF, and with 32 bits the label
        // has two groups of four digits instead of three.
        SelectByte(0x1FFA);
        bool ran = false;
        script_.OnDialog([&](QDialog& dialog) {
            auto& rewrite = dynamic_cast<CMemoryRewriteDlg&>(dialog);
            ran = true;
            EXPECT_TRUE(rewrite.Label(0)->text().startsWith(QString::fromLatin1(c.firstLabel))) << c.addressBits;
            EXPECT_TRUE(rewrite.Label(15)->text().startsWith(QString::fromLatin1(c.lastLabel))) << c.addressBits;
            // A confirmed label, old and new value included, is not clipped, and no label runs
            // into the edit beside it.
            // The edit takes four typed digits (FFFF must fit) and no more.
            for (const char key : std::string("ABCDE")) {
                // A key event with its text, so the edit inserts the letter; Qt::Key_A plus the
                // letter's distance from 'A' gives its key code. The fifth letter, E, is refused.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key - 'A'), Qt::NoModifier, QString(QChar(key)));
                QApplication::sendEvent(rewrite.Edit(15), &press);
            }
            EXPECT_EQ(rewrite.Edit(15)->text(), QStringLiteral("ABCD")) << c.addressBits;
            SendKey(rewrite.Edit(15), Qt::Key_Return);
            EXPECT_TRUE(rewrite.Label(15)->text().endsWith(QStringLiteral("-> ABCD")));
            const QLabel* label = rewrite.Label(15);
            // The whole confirmed label text fits the label's width, so nothing is clipped.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << c.addressBits;
            for (int row = 0; row < kRewriteRows; ++row) {
                // No label's right edge passes its edit's left edge, and every edit ends within
                // the dialog.
                EXPECT_LE(rewrite.Label(row)->geometry().right(), rewrite.Edit(row)->geometry().left()) << row;
                EXPECT_LE(rewrite.Edit(row)->geometry().right(), dialog.width()) << row;
            }
            return int(QDialog::Rejected);
        });
        ASSERT_TRUE(frame_->IssueCommand(cmd::kRewrite));
        EXPECT_TRUE(ran) << c.addressBits;
    }
}

// Adds a temporary folder, removed with the fixture, for the saved files.
class ExportTest : public FakeFrameTest {
protected:
    // Save through the dialog to a typed name; the dialog is answered as a user would.
    void SaveAs(const QString& name)
    {
        // The handler checks the save dialog's mode, filters, default suffix and that overwrite
        // confirmation is left on; an empty name cancels, any other is selected and accepted.
        script_.OnDialog([name](QDialog& dialog) {
            auto& files = dynamic_cast<QFileDialog&>(dialog);
            EXPECT_EQ(files.acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(files.nameFilters(), (QStringList{"Text file (*.txt)", "All Files (*.*)"}));
            EXPECT_EQ(files.defaultSuffix(), QStringLiteral("txt"));
            EXPECT_FALSE(files.testOption(QFileDialog::DontConfirmOverwrite));
            if (name.isEmpty()) return int(QDialog::Rejected);
            files.selectFile(name);
            return int(QDialog::Accepted);
        });
        // The command returns true whether the dialog is accepted or cancelled.
        ASSERT_TRUE(frame_->IssueCommand(cmd::kSaveFile));
    }
    QTemporaryDir dir_;
};

TEST_F(ExportTest, SavesTheTreeAsCrLfLinesWithTheDefaultSuffix)
{
    SelectTarget();
    frame_->ShowDumpAt(kHeap);
    // No suffix is given, so the dialog's default suffix makes the file map.txt.
    SaveAs(dir_.filePath("map"));
    ASSERT_TRUE(shown_.empty()) << shown_[0].detail;
    const std::string text = ReadFile(dir_.filePath("map.txt"));
    const std::string header = "Kestrelux Save File [";
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
    // The header's time stamp runs to the first "]" followed by CR LF.
    const auto stampEnd = text.find("]\r\n");
    ASSERT_NE(stampEnd, std::string::npos);
    // Four-digit year, month and day without a leading zero, and each time field in one or two
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/[1-9]\\d?/[1-9]\\d? \\d{1,2}:\\d{1,2}:\\d{1,2}$"))
                    .match(QString::fromStdString(text.substr(header.size(), stampEnd - header.size())))
                    .hasMatch());
    // The heap group's line is its bare address, with the heap and the mapping beneath, indented
    // four spaces; the module line gives range, size and path, and each region line gives range,
    // size, a padded type, the protection, then a trailing blank or its mapped file.
    EXPECT_EQ(text.substr(stampEnd + 3),
              "Process:target(PID:4242)\r\n"
              "\r\n"
              "000000010000\r\n"
              "    000000010000-000000011FFF (00002000) Private ReadWrite \r\n"
              "    000000020000-000000020FFF (00001000) Mapped  ReadOnly [MappedFile:/tmp/data file]\r\n"
              "000000400000-000000400FFF (00001000) /bin/target\r\n"
              "    000000400000-000000400FFF (00001000) Image   ExecuteRead \r\n");
}

TEST_F(ExportTest, UnwritablePathSaysWhyAndLeavesNoFile)
{
    SelectTarget();
    frame_->ShowDumpAt(kHeap);
    // The folder "missing" does not exist, so the file cannot be created.
    SaveAs(dir_.filePath("missing/map.txt"));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message, kMsgSaveFailed);
    EXPECT_EQ(shown_[0].message.Text(), "ファイルを保存できませんでした。");
    EXPECT_NE(shown_[0].detail.find("map.txt"), std::string::npos) << shown_[0].detail;
    // The detail carries the system's error text for a missing folder.
    EXPECT_NE(shown_[0].detail.find("No such file"), std::string::npos) << shown_[0].detail;
    // The temporary folder is still empty: no partial file is left.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ExportTest, CancelWritesNothingAndSaysNothing)
{
    SelectTarget();
    frame_->ShowDumpAt(kHeap);
    // An empty name makes the dialog handler reject, as a user's Cancel does.
    SaveAs(QString());
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(FakeFrameTest, HelpWithoutItsFileSaysSoAndOpensNoWindow)
{
    // An empty folder, so the help page cannot be found in it.
    QTemporaryDir empty;
    frame_->SetHelpFolder(empty.path());
    ASSERT_TRUE(frame_->IssueCommand(cmd::kHelpIndex));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].message, kMsgHelpMissing);
    EXPECT_EQ(shown_[0].message.Text(), "ヘルプファイルが見つかりません。");
    EXPECT_NE(shown_[0].detail.find("Kestrelux.html"), std::string::npos) << shown_[0].detail;
    // The help window may never have been made, or may exist hidden.
    EXPECT_TRUE(frame_->HelpWindow() == nullptr || !frame_->HelpWindow()->isVisible());
}

TEST_F(FakeFrameTest, HelpOpensAtItsContentsAndFindsWords)
{
    // The build copies the help next to the program, one folder above the tests.
    frame_->SetHelpFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    ASSERT_TRUE(frame_->IssueCommand(cmd::kHelpIndex));
    ASSERT_TRUE(shown_.empty()) << shown_[0].detail;
    CHelpWindow* help = frame_->HelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    // The help window is a child of the main frame.
    EXPECT_EQ(help->parentWidget(), frame_.get());
    QTextBrowser* browser = help->Browser();
    // The contents heading is the top line shown.
    EXPECT_TRUE(browser->cursorForPosition(QPoint(8, 8)).block().text().contains(QStringLiteral("目次")));
    const QString text = browser->toPlainText();
    // Every menu command by its own text, without the mnemonic.
    for (const MenuPopup& popup : MainMenu()) {
        for (const MenuItem& item : popup.items) {
            if (item.commandId == cmd::kSeparator) continue;
            QString name = ToQString(item.text.ja);
            name.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
            // The document's text runs blanks together, the ideographic one included.
            name.replace(QChar(0x3000), QChar(u' '));
            EXPECT_TRUE(text.contains(name)) << name.toStdString();
        }
    }
    help->FindField()->setText(QStringLiteral("メモリ書き換え"));
    // FindNext returns true and selects the match in the browser.
    EXPECT_TRUE(help->FindNext());
    EXPECT_EQ(browser->textCursor().selectedText(), QStringLiteral("メモリ書き換え"));
    help->FindField()->setText(QStringLiteral("no such words in the help"));
    // A miss returns false and the status label says so.
    EXPECT_FALSE(help->FindNext());
    EXPECT_EQ(help->FindStatus()->text(), QStringLiteral("見つかりません"));
}

}  // namespace
}  // namespace kx
