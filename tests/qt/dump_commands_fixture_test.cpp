// The dump view's commands against the fixture target, through the document's current source: the
// only process these tests read or write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "app/qt/KestreluxApp.h"
#include "document/KestreluxDoc.h"
#include "dumpview/DumpLayout.h"
#include "dumpview/DumpPaint.h"
#include "dumpview/qt/DumpViewDlgs.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"
#include "tests/qt/AppFixtureTest.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FixtureProcess.h"

namespace kx {
namespace {

// Hex2 gives two uppercase digits with a leading zero (0x0A becomes "0A"), the same form the tests
// expect painted in a hex cell.
constexpr Address kHitOffset = 0x50;       // where the hexadecimal pattern is taken from
constexpr Address kPatternPeriod = 0x100;  // the read-write pattern repeats every 256 bytes

std::string Hex2(std::uint8_t value)
{
    return QString::asprintf("%02X", unsigned{value}).toStdString();
}

// The fixture adds helpers that drive frame commands through scripted modal dialogs and then read
// back what the view last painted.
class DumpCommandsFixtureTest : public test::AppFixtureTest {
protected:
    // Runs a command whose dialog the script fills and closes with OK; false when the command was
    // disabled.
    template <class Dialog, class Fill>
    bool RunWithDialog(int command, Fill fill)
    {
        // Every message box raised while the command runs is recorded in messages_ and answered
        // OK, so a refusal never blocks the test.
        test::ModalScript script;
        script.OnMessage([this](const MessageBoxText& message) {
            messages_.push_back(message);
            return int(QMessageBox::Ok);
        });
        // The reference dynamic_cast throws std::bad_cast when the command opens some other dialog
        // type, which fails the test.
        script.OnDialog([&](QDialog& dialog) {
            auto& typed = dynamic_cast<Dialog&>(dialog);
            fill(typed);
            // The result is reset first, so Accepted afterwards can only come from the OK click
            // being taken.
            dialog.setResult(QDialog::Rejected);
            // OK accepts only when the dialog's check passes; on a refusal the handler returns
            // Rejected at once, so the command sees a cancelled dialog.
            for (int tries = 0; tries < 2 && dialog.result() != QDialog::Accepted; ++tries) {
                qobject_cast<QPushButton*>(typed.Controls().Widget(kIdOk))->click();
                // A refused OK: the second try cancels, as a user would give up.
                if (dialog.result() != QDialog::Accepted) return int(QDialog::Rejected);
            }
            return dialog.result();
        });
        // The return value says whether the command ran, not whether the dialog accepted its
        // input.
        return frame_->IssueCommand(command);
    }

    bool Search(bool hex, const QString& text)
    {
        // The mode radio is clicked before the text is set, as a user would choose the mode first.
        return RunWithDialog<CSearchDlgWidget>(cmd::kSearch, [&](CSearchDlgWidget& dialog) {
            (hex ? dialog.HexRadio() : dialog.StringRadio())->click();
            dialog.Edit()->setText(text);
        });
    }

    bool GoTo(const QString& text)
    {
        return RunWithDialog<CAddressDlgWidget>(cmd::kDisplayAddress,
                                                [&](CAddressDlgWidget& dialog) { dialog.Edit()->setText(text); });
    }

    // Returns null when nothing was drawn at that exact spot; if several outputs share the spot,
    // the one recorded last is kept.
    const TextOutput* OutputAt(std::int32_t x, std::int32_t y) const
    {
        const TextOutput* last = nullptr;
        for (const TextOutput& output : view_->LastPaint().outputs) {
            if (output.x == x && output.y == y) last = &output;
        }
        return last;
    }
    // Recomputed on each call from the current view state and the source's address digit count, so
    // it follows column and width changes.
    DumpGeometry Geometry() const { return ComputeDumpGeometry(view_->State(), doc_->CurrentSource().AddressDigits()); }
    // The hex cell of column j in display row r: its text and colour.
    std::pair<std::string, Rgb> HexCell(std::uint32_t j, std::int64_t row = 0) const
    {
        // An unpainted cell yields "(none)" with a default colour, so a failed comparison prints
        // something readable.
        const TextOutput* cell = OutputAt(Geometry().HexCellX(j), DumpRowY(row));
        if (cell == nullptr) return {"(none)", {}};
        return {std::string(view_->LastPaint().Text(*cell)), cell->text};
    }
    // An offset from the start of the shown dump, not an absolute address: a hit at rw + 0x50
    // gives 0x50.
    Address Top() const { return view_->State().topOffset; }

    // Accumulates across calls; tests that count refusals clear it first.
    std::vector<MessageBoxText> messages_;
};

TEST_F(DumpCommandsFixtureTest, WithoutADumpOnlyTheSettingsCommandsRunAndTheSearchKeysDoNothing)
{
    // The three layout settings stay enabled with no dump shown.
    for (const int id : {cmd::kBytesPerLine, cmd::kShiftBytes, cmd::kColumns}) {
        EXPECT_TRUE(frame_->CommandAction(id)->isEnabled()) << id;
    }
    // Navigation needs a dump: each of these is disabled, and issuing it reports that it did not
    // run.
    for (const int id :
         {cmd::kDisplayAddress, cmd::kSearch, cmd::kSearchUp, cmd::kSearchDown, cmd::kChangeUp, cmd::kChangeDown}) {
        EXPECT_FALSE(frame_->CommandAction(id)->isEnabled()) << id;
        EXPECT_FALSE(frame_->IssueCommand(id)) << id;
    }
    EXPECT_TRUE(frame_->CommandAction(cmd::kSearchDown)->shortcuts().contains(QKeySequence(Qt::Key_F3)));
    EXPECT_TRUE(frame_->CommandAction(cmd::kChangeUp)->shortcuts().contains(QKeySequence(Qt::SHIFT | Qt::Key_F4)));
    // The settings still open and apply without a dump.
    EXPECT_TRUE(RunWithDialog<CLineBytesDlg>(cmd::kBytesPerLine, [](CLineBytesDlg& dialog) {
        dialog.Combo()->setCurrentIndex(dialog.Combo()->findText(QStringLiteral("24")));
    }));
    EXPECT_EQ(view_->State().bytesPerLine, 24U);
}

TEST_F(DumpCommandsFixtureTest, HexSearchColoursTheHitAndF3AndShiftF3MoveBetweenHits)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    std::vector<std::uint8_t> pattern;
    QString text;
    // Reads the four target bytes at the hit offset through the fixture, not through the view.
    for (Address i = 0; i < 4; ++i) pattern.push_back(*fixture_.Get(rw + kHitOffset + i));
    // The bytes are written in reverse, because hex text is read as one number with its lowest
    // byte first: bytes 11 22 33 44 give the text "44332211".
    for (auto it = pattern.rbegin(); it != pattern.rend(); ++it) text += QString::fromStdString(Hex2(*it));

    ASSERT_TRUE(Search(true, text));
    EXPECT_EQ(frame_->LastSearch().searchMode, kSearchModeHex);
    // The hit row is scrolled to the top, so the first displayed offset is the hit itself.
    EXPECT_EQ(Top(), kHitOffset);
    for (std::uint32_t j = 0; j < 4; ++j) {
        EXPECT_EQ(HexCell(j), std::make_pair(Hex2(pattern[j]), dump_colour::kHit)) << j;
    }
    // The fifth cell lies past the four-byte hit and keeps the plain text colour.
    EXPECT_EQ(HexCell(4).second, dump_colour::kText);

    // F3 looks below everything displayed: the first repeat at or after the old end.
    const Address end = view_->State().endOffset;
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSearchDown));
    // The end is rounded up to the next repeat: with end 0x400, (0x400 - 0x50 + 0xFF) / 0x100 = 4,
    // so next = 0x50 + 0x400 = 0x450.
    const Address next = kHitOffset + ((end - kHitOffset + kPatternPeriod - 1) / kPatternPeriod) * kPatternPeriod;
    EXPECT_EQ(Top(), next);
    EXPECT_EQ(HexCell(0).second, dump_colour::kHit);

    // Shift+F3 finds the repeat above the first displayed byte.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSearchUp));
    // One period above the hit found by F3, that is, the nearest repeat above the top.
    EXPECT_EQ(Top(), next - kPatternPeriod);
    EXPECT_EQ(HexCell(0).second, dump_colour::kHit);
}

TEST_F(DumpCommandsFixtureTest, StringSearchFindsTextTheTargetHolds)
{
    const Address rw = fixture_.Layout().rw;
    const std::string word = "Kestrel";
    constexpr Address kAt = 0x340;
    // The word is written into the target before the region is shown, so the dump read for the
    // view contains it.
    for (std::size_t i = 0; i < word.size(); ++i) {
        ASSERT_TRUE(fixture_.Set(rw + kAt + i, static_cast<std::uint8_t>(word[i])));
    }
    ShowRegion(rw);
    ASSERT_TRUE(Search(false, QString::fromStdString(word)));
    EXPECT_EQ(Top(), kAt);
    // 'K' fills the first cell and 'l', the seventh byte, the last cell of the hit.
    EXPECT_EQ(HexCell(0), std::make_pair(Hex2('K'), dump_colour::kHit));
    EXPECT_EQ(HexCell(6), std::make_pair(Hex2('l'), dump_colour::kHit));

    // An empty search clears the hits and leaves F3 without effect.
    ASSERT_TRUE(Search(false, QString()));
    EXPECT_EQ(frame_->LastSearch().searchLength, 0U);
    EXPECT_EQ(HexCell(0).second, dump_colour::kText);
    // The top is kept so the test can show that F3 with an empty pattern does not scroll.
    const Address top = Top();
    ASSERT_TRUE(frame_->IssueCommand(cmd::kSearchDown));
    EXPECT_EQ(Top(), top);
}

TEST_F(DumpCommandsFixtureTest, BadSearchTextIsRefusedAndTheLastSearchStays)
{
    ShowRegion(fixture_.Layout().rw);
    // A valid search first, so there is a last search whose survival can be checked.
    ASSERT_TRUE(Search(true, QStringLiteral("0A0B")));
    const SearchRequest before = frame_->LastSearch();
    // "GG" has no hex digits and "0x12" carries a prefix; the hex search accepts neither.
    for (const QString& bad : {QStringLiteral("GG"), QStringLiteral("0x12")}) {
        messages_.clear();
        // The command still runs; the refusal shows as one message, after which the script cancels
        // the dialog.
        ASSERT_TRUE(Search(true, bad));
        ASSERT_EQ(messages_.size(), 1U) << bad.toStdString();
        EXPECT_EQ(messages_[0].Text(), "不正な入力値です");
        // The refused text leaves the stored pattern's length and bytes as they were.
        EXPECT_EQ(frame_->LastSearch().searchLength, before.searchLength);
        EXPECT_EQ(frame_->LastSearch().searchBytes, before.searchBytes);
    }
}

TEST_F(DumpCommandsFixtureTest, ChangeNavigationFindsBytesTheTargetChanged)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    // No previous image yet: both change commands do nothing.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kChangeDown));
    // With no earlier image there is nothing to compare, so the view stays at offset 0.
    EXPECT_EQ(Top(), 0U);

    // low lies on the displayed page; high lies 0x100 past its end, so F4 has to scroll to reach
    // it.
    const Address low = 0x30;
    const Address high = view_->State().endOffset + 0x100;
    for (const Address offset : {low, high}) {
        // XOR with 0xFF flips every bit, so the new byte always differs from the old one.
        ASSERT_TRUE(fixture_.Set(rw + offset, static_cast<std::uint8_t>(*fixture_.Get(rw + offset) ^ 0xFF)));
    }
    // Rereading the region gives the change commands an earlier image to compare against.
    frame_->ReloadDumpAt(rw);
    ASSERT_TRUE(frame_->IssueCommand(cmd::kChangeDown));  // F4: skips what is displayed
    EXPECT_EQ(Top(), high);
    EXPECT_EQ(HexCell(0).second, dump_colour::kChanged);
    // Only the changed byte is coloured; its neighbour keeps the text colour.
    EXPECT_EQ(HexCell(1).second, dump_colour::kText);

    ASSERT_TRUE(frame_->IssueCommand(cmd::kChangeUp));  // Shift+F4
    // Shift+F4 finds low, the change above the current top.
    EXPECT_EQ(Top(), low);
    EXPECT_EQ(HexCell(0).second, dump_colour::kChanged);

    // Nothing changed below: the last page.
    ASSERT_TRUE(frame_->IssueCommand(cmd::kChangeDown));
    ASSERT_TRUE(frame_->IssueCommand(cmd::kChangeDown));
    EXPECT_EQ(view_->State().scrollLine, static_cast<std::uint32_t>(view_->State().vScroll.max));
}

TEST_F(DumpCommandsFixtureTest, GoToAModuleRelativeAddressAndRefuseWhatIsOutsideTheWindow)
{
    // Selecting the fixture's process returns 1, so its module list can be searched.
    ASSERT_EQ(doc_->SelectOrRefreshProcess(fixture_.Pid()), 1);
    const ModuleEntry* exe = nullptr;
    for (const ModuleEntry& module : doc_->CurrentSource().modules) {
        // Matches the base name of the module path; the last match is kept.
        if (ModuleBaseName(module.path.View()) == "kx_fixture") exe = &module;
    }
    ASSERT_NE(exe, nullptr) << "the fixture's own module is not listed";
    ShowRegion(exe->start);
    Address low = 0;
    Address high = 0;
    // The dump window runs from low up to, but not including, high; it must be wide enough to hold
    // offset 0x1A0.
    ASSERT_EQ(doc_->GetDumpRange(low, high), 1);
    ASSERT_GT(high - low, 0x200U);

    // A module-relative address is taken from the module start, which is also where the dump
    // begins, so the top becomes 0x1A0.
    ASSERT_TRUE(GoTo(QStringLiteral("kx_fixture+1A0")));
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(Top(), 0x1A0U);

    // outside is the first module offset past the window; it is formatted in hex below.
    const Address outside = high - exe->start;
    const QString beyond = QStringLiteral("kx_fixture+%1").arg(outside, 0, 16);
    // In turn: an unknown module, an offset past the window, bad hex, the byte just below low, and
    // high itself, which the window excludes.
    for (const QString& bad : {QStringLiteral("nosuch.so+10"), beyond, QStringLiteral("kx_fixture+zz"),
                               QString::number(low - 1, 16), QString::number(high, 16)}) {
        messages_.clear();
        ASSERT_TRUE(GoTo(bad));
        ASSERT_EQ(messages_.size(), 1U) << bad.toStdString();
        EXPECT_EQ(messages_[0], kMsgInvalidInput);
        // Each refused address leaves the view where the good one put it.
        EXPECT_EQ(Top(), 0x1A0U) << bad.toStdString();
    }
    // A plain address in the window.
    ASSERT_TRUE(GoTo(QString::number(low + 0x40, 16)));
    EXPECT_EQ(Top(), 0x40U);
}

TEST_F(DumpCommandsFixtureTest, ColumnsBytesPerLineAndShiftChangeTheView)
{
    const Address rw = fixture_.Layout().rw;
    ShowRegion(rw);
    // The DWORD column's x position is taken before the character column is hidden, for comparison
    // afterwards.
    const std::int32_t wordX = Geometry().xDword;
    ASSERT_TRUE(RunWithDialog<CColumnsDlg>(cmd::kColumns,
                                           [](CColumnsDlg& dialog) { dialog.Check(kShowCharCheckId)->click(); }));
    EXPECT_FALSE(view_->State().showChar);
    EXPECT_EQ(wordX - Geometry().xDword, (100 * 16 - 100) / 12);
    // The DWORD column is still drawn at its new position.
    EXPECT_NE(OutputAt(Geometry().WordCellX(0), DumpRowY(0)), nullptr);

    // Scroll down first: a new B goes back to the top line.
    SetScrollLine(view_->State(), 5);
    ASSERT_EQ(view_->State().scrollLine, 5U);
    ASSERT_TRUE(RunWithDialog<CLineBytesDlg>(cmd::kBytesPerLine, [](CLineBytesDlg& dialog) {
        dialog.Combo()->setCurrentIndex(dialog.Combo()->findText(QStringLiteral("32")));
    }));
    EXPECT_EQ(view_->State().bytesPerLine, 32U);
    // A new bytes-per-line value scrolls back to the first line.
    EXPECT_EQ(view_->State().scrollLine, 0U);
    // With 32 bytes per line, row 0 ends at byte 31 and row 1 starts at byte 32.
    EXPECT_EQ(HexCell(31, 0).first, Hex2(*fixture_.Get(rw + 31)));
    EXPECT_EQ(HexCell(0, 1).first, Hex2(*fixture_.Get(rw + 32)));

    // Shift 3: the first row starts with three lead-in positions.
    ASSERT_TRUE(RunWithDialog<CShiftBytesDlg>(cmd::kShiftBytes, [](CShiftBytesDlg& dialog) {
        // The shift choices run from 0 to one less than the bytes per line, here 0 to 31.
        EXPECT_EQ(dialog.Combo()->count(), 32);
        dialog.Combo()->setCurrentIndex(3);
    }));
    EXPECT_EQ(view_->State().shiftBytes, 3U);
    EXPECT_EQ(HexCell(0, 0), std::make_pair(std::string("??"), dump_colour::kPlaceholder));
    EXPECT_EQ(HexCell(3, 0).first, Hex2(*fixture_.Get(rw)));
    // Row 0 holds only 32 - 3 = 29 bytes, so row 1 starts at byte 29.
    EXPECT_EQ(HexCell(0, 1).first, Hex2(*fixture_.Get(rw + 29)));
}

}  // namespace
}  // namespace kx
