// The data inspector dock in the desktop program, on the fixture: it follows the dump's cursor,
// writes an edited value through the rewrite's path, says why it refuses, and follows pointers.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <string>
#include <vector>

#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "fixture/FixturePattern.h"
#include "frame/CommandTable.h"
#include "inspect/InspectStrings.h"
#include "inspect/qt/InspectFeatures.h"
#include "inspect/qt/InspectorDock.h"
#include "tests/qt/AppFixtureTest.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/DialogUnits.h"

namespace kx {
namespace {

// Puts the lowest byte first; for example 0x1234 with n 2 gives {0x34, 0x12}, and with n 8 the
// upper six bytes are zero.
std::vector<std::uint8_t> LittleEndian(std::uint64_t value, int n)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

class InspectDockTest : public test::AppFixtureTest {
protected:
    // The inspector command shows the dock. Message boxes are answered Ok and their text ids
    // recorded, so the tests can check which refusal was shown.
    void SetUp() override
    {
        AppFixtureTest::SetUp();
        dock_ = frame_->Inspect()->Dock();
        ASSERT_TRUE(frame_->IssueCommand(cmd::kInspector));
        QApplication::processEvents();
        script_.OnMessage([this](const MessageBoxText& message) {
            messages_.push_back(message.textId);
            return int(QMessageBox::Ok);
        });
    }

    // A click on the hex cell of an offset shown in the view's first rows.
    void ClickByte(Address offset)
    {
        const ViewState& state = view_->State();
        const Address line = (offset + state.shiftBytes) / state.bytesPerLine - state.scrollLine;
        const auto column = static_cast<std::uint32_t>((offset + state.shiftBytes) % state.bytesPerLine);
        const DumpGeometry g = ComputeDumpGeometry(state, doc_->CurrentSource().AddressDigits());
        test::Click(view_->viewport(), QPoint(g.HexCellX(column) + 3, DumpRowY(static_cast<std::int64_t>(line)) + 3));
        QApplication::processEvents();
    }

    QString Value(std::string_view type) const
    {
        // A missing type gives "<no row>", so a comparison against it fails with a readable value.
        const int row = dock_->RowOf(type);
        return row < 0 ? QStringLiteral("<no row>") : dock_->Table()->item(row, 1)->text();
    }

    // The colour of an offset's hex cell in the last paint.
    Rgb HexColour(Address offset) const
    {
        const ViewState& state = view_->State();
        const DumpGeometry g = ComputeDumpGeometry(state, doc_->CurrentSource().AddressDigits());
        const Address line = (offset + state.shiftBytes) / state.bytesPerLine - state.scrollLine;
        const std::int32_t x = g.HexCellX(static_cast<std::uint32_t>((offset + state.shiftBytes) % state.bytesPerLine));
        // The starting value is returned unchanged when no two-character output sits at the cell's
        // hex position; if several match, the last one wins.
        Rgb colour{1, 2, 3};
        for (const TextOutput& o : view_->LastPaint().outputs) {
            if (o.x == x && o.y == DumpRowY(static_cast<std::int64_t>(line)) && o.count == 2) colour = o.text;
        }
        return colour;
    }

    CInspectorDock* dock_ = nullptr;
    test::ModalScript script_;
    std::vector<int> messages_;
};

TEST_F(InspectDockTest, TheRowsFollowTheCursorAndTheByteOrder)
{
    EXPECT_TRUE(frame_->CommandActions(cmd::kInspector).front()->isChecked()) << "the menu item marks the shown pane";
    // This text is shown before any byte is selected.
    EXPECT_EQ(dock_->AddressLabel()->text(), QStringLiteral("バイトが選択されていません"));
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    for (const Address offset : {Address{0x10}, Address{0x37}}) {
        SCOPED_TRACE(offset);
        ClickByte(offset);
        EXPECT_EQ(dock_->AddressLabel()->text(), ToQString(FormatAddress(rw + offset, 12)));
        const unsigned b0 = fixture::ReadWriteByte(offset);
        const unsigned b1 = fixture::ReadWriteByte(offset + 1);
        // With b0 0x34 and b1 0x12, uint16 reads 4660 (0x1234) in the default order and 0x3412
        // after the order box switches to index 1. The box is reset so the next offset starts in
        // the default order.
        EXPECT_EQ(Value("uint8"), QString::asprintf("%u (0x%02X)", b0, b0));
        EXPECT_EQ(Value("uint16"), QString::asprintf("%u (0x%04X)", b1 << 8 | b0, b1 << 8 | b0));
        dock_->OrderBox()->setCurrentIndex(1);
        EXPECT_EQ(Value("uint16"), QString::asprintf("%u (0x%04X)", b0 << 8 | b1, b0 << 8 | b1));
        dock_->OrderBox()->setCurrentIndex(0);
    }
    // The pane follows a read of the window too: a byte the process changed shows at once.
    ClickByte(0x40);
    // The process changes the byte after the click. The reload rereads the window, and the dock
    // shows the new byte, 0xA5, which is 165.
    ASSERT_TRUE(fixture_.Set(rw + 0x40, 0xA5));
    frame_->ReloadDumpAt(rw);
    QApplication::processEvents();
    EXPECT_EQ(Value("uint8"), QStringLiteral("165 (0xA5)"));
    // Rows past the window's end show a dash.
    ClickByte(fixture_.Layout().rwSize - 2);
    EXPECT_EQ(Value("int32"), QStringLiteral("-"));
    EXPECT_NE(Value("int16"), QStringLiteral("-"));
}

TEST_F(InspectDockTest, EnterWritesTheValueAndTheWindowShowsItChanged)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    ClickByte(0x20);
    const int int32 = dock_->RowOf("int32");
    // -2 is written as its four little-endian two's-complement bytes FE FF FF FF. Byte 0x24 is
    // left untouched, and the four written cells are shown as changed.
    EXPECT_TRUE(dock_->CommitEdit(int32, QStringLiteral("-2")));
    const std::vector<std::uint8_t> written{0xFE, 0xFF, 0xFF, 0xFF};
    for (Address i = 0; i < 4; ++i) EXPECT_EQ(fixture_.Get(rw + 0x20 + i), written[i]) << i;
    EXPECT_EQ(fixture_.Get(rw + 0x24), fixture::ReadWriteByte(0x24)) << "exactly the value's bytes";
    EXPECT_EQ(Value("int32"), QStringLiteral("-2"));
    for (Address i = 0; i < 4; ++i) EXPECT_EQ(HexColour(0x20 + i), dump_colour::kChanged) << i;
    EXPECT_EQ(HexColour(0x24), dump_colour::kText);
    EXPECT_TRUE(messages_.empty());

    // Through the editor a user opens: F2, the text, Enter.
    const int uint8 = dock_->RowOf("uint8");
    // F2 opens the cell's editor, which starts with the current uint8 value 254 (0xFE) as plain
    // decimal; a 0x-prefixed hex text is accepted on Enter.
    dock_->Table()->setCurrentCell(uint8, 1);
    dock_->Table()->setFocus();
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(dock_->Table(), &f2);
    QApplication::processEvents();
    auto* editor = dock_->Table()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "F2 opens the editor";
    EXPECT_EQ(editor->text(), QStringLiteral("254"));
    editor->setText(QStringLiteral("0x7f"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents();
    EXPECT_EQ(fixture_.Get(rw + 0x20), 0x7F);
    EXPECT_EQ(Value("uint8"), QStringLiteral("127 (0x7F)"));
}

TEST_F(InspectDockTest, ATextTheTypeCannotHoldIsRefusedAndNothingIsWritten)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    ClickByte(0x30);
    // The read count is taken first to prove that refusals trigger no reread.
    const std::uint64_t reads = doc_->WindowReads();
    struct Case {
        const char* type;
        const char* text;
        int message;
    };
    const Case cases[] = {
        {"uint8", "256", inspect_sid::kEditOutOfRange},
        {"int16", "twelve", inspect_sid::kEditNotANumber},
        {"UTF-8", "ab", inspect_sid::kEditNotOneCharacter},
        {"CP932", "😀", inspect_sid::kEditNoCp932Form},
        {"time_t", "2024-02-30 00:00:00", inspect_sid::kEditNotATime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        messages_.clear();
        // false keeps the editor open, and each refusal shows exactly one message, specific to its
        // case.
        EXPECT_FALSE(dock_->CommitEdit(dock_->RowOf(c.type), QString::fromUtf8(c.text))) << "the editor stays open";
        EXPECT_EQ(messages_, std::vector<int>{c.message});
    }
    EXPECT_EQ(doc_->WindowReads(), reads) << "nothing was read again";
    // None of the eight bytes from 0x30 onward has changed in the process.
    for (Address i = 0; i < 8; ++i) EXPECT_EQ(fixture_.Get(rw + 0x30 + i), fixture::ReadWriteByte(0x30 + i)) << i;
}

TEST_F(InspectDockTest, AFailedWriteSaysSoAndChangesNothingShown)
{
    // A read-only shared view of a file: not even a debugger's write changes it.
    const Address mapped = fixture_.Layout().mapped;
    ShowRegion(mapped);
    ClickByte(0x8);
    const std::uint64_t reads = doc_->WindowReads();
    const std::uint8_t before = doc_->CurrentSource().dump.current.data()[8];
    // The write fails, yet CommitEdit still returns true. The failure is reported through the
    // kWriteFailed message, with no reread and the window's byte unchanged.
    EXPECT_TRUE(dock_->CommitEdit(dock_->RowOf("uint8"), QStringLiteral("1")));
    EXPECT_EQ(messages_, std::vector<int>{sid::kWriteFailed});
    EXPECT_EQ(doc_->WindowReads(), reads);
    EXPECT_EQ(doc_->CurrentSource().dump.current.data()[8], before);
    EXPECT_EQ(fixture_.Get(mapped + 8), fixture::FileByte(8));
}

TEST_F(InspectDockTest, EnterOnThePointerRowGoesWhereItPointsOrIsRefused)
{
    const auto& layout = fixture_.Layout();
    // Three 8-byte little-endian pointers are placed: at 0x100 one into the read-only region, at
    // 0x108 one into this region at 0x2F00, and at 0x110 the value 8.
    ASSERT_TRUE(fixture_.Put(layout.rw + 0x100, LittleEndian(layout.ro + 0x1234, 8)));
    ASSERT_TRUE(fixture_.Put(layout.rw + 0x108, LittleEndian(layout.rw + 0x2F00, 8)));
    ASSERT_TRUE(fixture_.Put(layout.rw + 0x110, LittleEndian(0x8, 8)));
    ShowRegion(layout.rw);
    const int pointer = dock_->RowOf("pointer");

    // Into another region: it opens, its line comes to the top and the byte is the cursor.
    ClickByte(0x100);
    // The pointer row shows the value as 16 hex digits, then the base and protection of the region
    // it points into.
    EXPECT_EQ(Value("pointer"), ToQString("0x0000" + FormatAddress(layout.ro + 0x1234, 12) + " -> 領域 " +
                                          FormatAddress(layout.ro, 12) + " r--"));
    dock_->Table()->setCurrentCell(pointer, 1);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Enter on the pointer row opens the target region. The pointed-to byte becomes the selection
    // and lies between the view's top and end offsets.
    QApplication::sendEvent(dock_->Table(), &enter);
    QApplication::processEvents();
    EXPECT_EQ(doc_->DumpAddress(), layout.ro);
    EXPECT_EQ(view_->State().selectedAddress, layout.ro + 0x1234);
    EXPECT_LE(view_->State().topOffset, 0x1234u);
    EXPECT_GT(view_->State().endOffset, 0x1234u);
    EXPECT_EQ(dock_->AddressLabel()->text(), ToQString(FormatAddress(layout.ro + 0x1234, 12)));

    // Inside the window: only the view moves.
    ShowRegion(layout.rw);
    ClickByte(0x108);
    const std::uint64_t reads = doc_->WindowReads();
    // The target lies inside the shown window, so the view only scrolls to offset 0x2F00 and the
    // process is not read.
    dock_->FollowRow(pointer);
    EXPECT_EQ(doc_->DumpAddress(), layout.rw);
    EXPECT_EQ(doc_->WindowReads(), reads) << "nothing was read";
    EXPECT_EQ(view_->State().selectedOffset, 0x2F00u);
    EXPECT_GT(view_->State().topOffset, 0u);

    // Into nothing: the classic refusal of an address, and nothing moves.
    ShowRegion(layout.rw);
    frame_->ShowDumpAt(layout.ro);
    frame_->ShowDumpAt(layout.rw);
    ClickByte(0x110);
    // The value 8 falls in no region, so the row says so after the arrow.
    EXPECT_EQ(Value("pointer"), QStringLiteral("0x0000000000000008 -> 割り当てなし"));
    dock_->FollowRow(pointer);
    // Following it is refused with the invalid input message, and neither the dump nor the
    // selection moves.
    EXPECT_EQ(messages_, std::vector<int>{sid::kInvalidInput});
    EXPECT_EQ(doc_->DumpAddress(), layout.rw);
    EXPECT_EQ(view_->State().selectedAddress, layout.rw + 0x110);
}

}  // namespace
}  // namespace kx
