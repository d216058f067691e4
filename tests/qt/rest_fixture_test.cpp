// Export and rewrite against the fixture target: the only process these tests read or write.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>

#include "app/qt/KestreluxApp.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/ProcessSelect.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/MemoryRewriteDlg.h"
#include "tests/qt/AppFixtureTest.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FixtureProcess.h"
#include "tree/qt/TreeMemory.h"

namespace kx {
namespace {

// Opens the fixture process as the document's selection, with caption and filled tree, and shows
// the dump at the fixture's read-write region.
class RestFixtureTest : public test::AppFixtureTest {
protected:
    void SetUp() override
    {
        AppFixtureTest::SetUp();
        // Nothing more is done if the base set-up already failed fatally.
        if (HasFatalFailure()) return;
        // The process select command with its dialog is covered elsewhere; here its effect.
        ASSERT_EQ(doc_->SelectOrRefreshProcess(fixture_.Pid()), 1);
        frame_->TreePane()->SetProcessCaption(
            FormatProcessCaption("kx_fixture", fixture_.Pid(), doc_->CurrentSource().QueryOsVersion()));
        frame_->TreePane()->FillTree();
        frame_->ShowDumpAt(fixture_.Layout().rw);
        ASSERT_EQ(doc_->DumpAddress(), fixture_.Layout().rw);
    }

    const TextOutput* OutputAt(std::int32_t x, std::int32_t y) const
    {
        // The last output at the spot is kept, as the one painted last there; null if nothing was
        // painted at exactly that x and y.
        const TextOutput* last = nullptr;
        for (const TextOutput& output : frame_->ViewPane()->LastPaint().outputs) {
            if (output.x == x && output.y == y) last = &output;
        }
        return last;
    }
};

// The save walk as the tree's node addresses give it: each top-level node's line, then the
// lines of its children that start a current region.
std::string ExpectedBody(const CTreeMemory& tree, const CKestreluxDoc& doc)
{
    std::string body;
    // GetNodeAddress(i, -1) gives the top-level node itself and 0 past the last one; a top node
    // without a module line is written as its bare address in the source's digit count.
    for (int i = 0;; ++i) {
        const Address top = tree.GetNodeAddress(i, -1);
        if (top == 0) break;
        std::string line;
        if (doc.GetModuleLine(top, line) == 0) line = FormatAddress(top, doc.CurrentSource().AddressDigits());
        body += line + "\r\n";
        for (int j = 0;; ++j) {
            const Address child = tree.GetNodeAddress(i, j);
            if (child == 0) break;
            // Only children whose GetRegionLine result is 1 are written, indented four spaces.
            if (doc.GetRegionLine(child, line) == 1) body += "    " + line + "\r\n";
        }
    }
    return body;
}

TEST_F(RestFixtureTest, ExportedFileMatchesTheFixtureTreeByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("fixture.txt");
    test::ModalScript script;
    // The file dialog is given the path and accepted; any message box fails the test with its text
    // and detail.
    script.OnDialog([&](QDialog& dialog) {
        dynamic_cast<QFileDialog&>(dialog).selectFile(path);
        return int(QDialog::Accepted);
    });
    script.OnMessage([](const MessageBoxText& message) {
        ADD_FAILURE() << message.Text() << ' ' << CurrentMessageDetail();
        return int(QMessageBox::Ok);
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSaveFile));

    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    // The body follows the caption and a blank line, so the header and its time stamp are left out
    // of the comparison.
    const std::string caption = "Process:kx_fixture(PID:" + std::to_string(fixture_.Pid()) + ")\r\n\r\n";
    const auto body = text.find(caption);
    ASSERT_NE(body, std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(text.substr(body + caption.size()), ExpectedBody(*frame_->TreePane(), *doc_));
    // The fixture's read-write region and its file mapping are in it, under the group node.
    std::string rw;
    ASSERT_EQ(doc_->GetRegionLine(fixture_.Layout().rw, rw), 1);
    // Four spaces before the region line and CR LF on both sides show that it sits under a group
    // node.
    EXPECT_NE(text.find("\r\n    " + rw + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("[MappedFile:" + fixture_.Layout().file + "]"), std::string::npos);
}

TEST_F(RestFixtureTest, RewriteThenYesShowsTheBytesRedAndTheTargetHoldsThem)
{
    const Address rw = fixture_.Layout().rw;
    CKestreluxView* view = frame_->ViewPane();
    const DumpGeometry g = ComputeDumpGeometry(view->State(), doc_->CurrentSource().AddressDigits());
    // The click, 3 pixels inside hex cell 3 of dump row 0, selects the byte at rw + 3.
    test::Click(view->viewport(), QPoint(g.HexCellX(3) + 3, DumpRowY(0) + 3));
    ASSERT_EQ(view->State().selectedAddress, rw + 3);

    const auto old3 = fixture_.Get(rw + 3);
    const auto old4 = fixture_.Get(rw + 4);
    const auto old5 = fixture_.Get(rw + 5);
    ASSERT_TRUE(old3 && old4 && old5);
    // The complement always differs from the old byte, and old + 1 wraps 0xFF to 0x00, so both
    // rows really change.
    const auto new3 = static_cast<std::uint8_t>(~*old3);
    const auto new5 = static_cast<std::uint8_t>(*old5 + 1);
    test::ModalScript script;
    script.OnDialog([&](QDialog& dialog) {
        auto& rewrite = dynamic_cast<CMemoryRewriteDlg&>(dialog);
        // Rows 0 and 2 stand for rw + 3 and rw + 5; row 1, rw + 4, is left empty and must keep its
        // byte. Values are entered as lower-case hex without leading zeros, e.g. 0x0A as "a".
        for (const auto& [row, value] : {std::pair{0, new3}, std::pair{2, new5}}) {
            rewrite.Edit(row)->setText(QString::number(value, 16));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(rewrite.Edit(row), &enter);
        }
        rewrite.OkButton()->click();
        return dialog.result();
    });
    std::vector<MessageBoxText> shown;
    script.OnMessage([&](const MessageBoxText& message) {
        shown.push_back(message);
        // Yes answers the question whether to read memory again, so the dump is refreshed.
        return int(QMessageBox::Yes);
    });
    ASSERT_TRUE(frame_->IssueCommand(cmd::kRewrite));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kMsgAskRefreshMemory);
    EXPECT_EQ(fixture_.Get(rw + 3), new3);
    EXPECT_EQ(fixture_.Get(rw + 5), new5);
    EXPECT_EQ(fixture_.Get(rw + 4), old4);

    // Yes read the dump again: the written bytes are the changed ones.
    for (const auto& [column, colour] : {std::pair{3u, dump_colour::kChanged}, std::pair{4u, dump_colour::kText},
                                         std::pair{5u, dump_colour::kChanged}}) {
        const TextOutput* cell = OutputAt(g.HexCellX(column), DumpRowY(0));
        ASSERT_NE(cell, nullptr) << column;
        EXPECT_EQ(cell->text, colour) << column;
    }
}

}  // namespace
}  // namespace kx
