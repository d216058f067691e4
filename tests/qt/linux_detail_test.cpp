// The desktop's Linux detail: the process dialog's 開けないプロセスも表示 with greyed rows that
// say why when chosen, and the 文字コード選択 command of the 表示 menu.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QRadioButton>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "detail/RefusalText.h"
#include "document/KestreluxDoc.h"
#include "dumpview/qt/CharEncodingDlg.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"
#include "frame/qt/ProcessSelectDlg.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/support/FakeProcessServices.h"

namespace kx {
namespace {

// A child of this test that has ended and is not reaped yet: a zombie, until the test ends.
class Zombie {
public:
    // Forks a child that calls _exit(0) at once, so the child runs no cleanup of the test process.
    // The parent then polls up to 500 times, 2 ms apart (about one second), until the exit is
    // visible. The loop runs only while pid_ > 0, so a failed fork skips it.
    Zombie()
    {
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(0);
        // Bounded wait until the kernel shows it as a zombie.
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            siginfo_t info{};
            // WNOHANG makes the call return at once, and si_pid names the child only after it has
            // exited. WNOWAIT leaves the exit unreaped, so the child stays a zombie after the loop
            // breaks.
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                info.si_pid == pid_)
                break;
            ::usleep(2000);
        }
    }
    // Reaps the child with a blocking waitpid, so the zombie exists exactly as long as this
    // object; skipped when pid_ is not positive.
    ~Zombie()
    {
        int status = 0;
        if (pid_ > 0) (void)::waitpid(pid_, &status, 0);
    }
    [[nodiscard]] ProcessId Pid() const { return static_cast<ProcessId>(pid_); }

private:
    pid_t pid_ = -1;
};

// Scans the top-level rows in order, comparing the id stored under Qt::UserRole in column 0, and
// returns the first match; -1 when no row holds the id, including for an empty list.
int RowOf(const QTreeWidget& list, ProcessId id)
{
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        if (list.topLevelItem(i)->data(0, Qt::UserRole).toUInt() == id) return i;
    }
    return -1;
}

// With the check off, the list has two columns and no zombie row. On, it gains a third column "理由"
// and extra rows, with the zombie greyed and its reason filled in. Accepting the zombie row only
// explains why, while this process's own row is accepted normally. Turning the check off restores
// the two-column list.
TEST(ProcessDialogUnopenable, OffItIsTheClassicListOnItSaysWhy)
{
    Zombie zombie;
    ASSERT_GT(zombie.Pid(), 0u);
    CKestreluxDoc doc;
    CProcessSelectDlg dialog;
    ASSERT_TRUE(dialog.Prepare(&doc));
    QCheckBox* check = dialog.ShowUnopenableCheck();
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isChecked());
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(check->text().toStdString(), "開けないプロセスも表示");
    QTreeWidget& list = *dialog.List();
    EXPECT_EQ(list.columnCount(), 2);
    EXPECT_EQ(RowOf(list, zombie.Pid()), -1) << "the classic list leaves it out";
    // Kept so that turning the check on must strictly add rows, at least the zombie's.
    const int classicRows = list.topLevelItemCount();

    check->setChecked(true);
    EXPECT_EQ(list.columnCount(), 3);
    EXPECT_EQ(list.headerItem()->text(2).toStdString(), "理由");
    EXPECT_GT(list.topLevelItemCount(), classicRows);
    const int row = RowOf(list, zombie.Pid());
    ASSERT_GE(row, 0);
    QTreeWidgetItem* item = list.topLevelItem(row);
    EXPECT_EQ(item->text(2).toStdString(), "ゾンビプロセス");
    // Greyed means column 0's foreground matches the dialog palette's disabled text colour.
    EXPECT_EQ(item->foreground(0).color(), dialog.palette().color(QPalette::Disabled, QPalette::Text)) << "greyed";
    // This test's own process opens: not greyed, no reason.
    const int self = RowOf(list, static_cast<ProcessId>(::getpid()));
    ASSERT_GE(self, 0);
    EXPECT_TRUE(list.topLevelItem(self)->text(2).isEmpty());

    // Choosing it says why and what would allow it, and keeps the dialog open.
    test::ModalScript script;
    std::string text;
    std::string detail;
    // The scripted message box records its text and the detail current at that moment, then
    // answers 0.
    script.OnMessage([&](const MessageBoxText& message) {
        text = std::string(message.Text());
        detail = std::string(CurrentMessageDetail());
        return 0;
    });
    list.setCurrentItem(item);
    item->setSelected(true);
    // accept on an unopenable row shows the message box instead of closing, so result() must stay
    // short of Accepted.
    dialog.accept();
    EXPECT_NE(text.find("ゾンビプロセス"), std::string::npos) << text;
    EXPECT_FALSE(detail.empty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // ...while an openable one is chosen as always.
    list.setCurrentItem(list.topLevelItem(self));
    list.topLevelItem(self)->setSelected(true);
    // Cleared so that an empty text afterwards proves no message box appeared for the openable
    // row.
    text.clear();
    dialog.accept();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Logic().SelectedProcessId(), static_cast<ProcessId>(::getpid()));

    // Turning the check off again must undo both the third column and the extra rows.
    check->setChecked(false);
    EXPECT_EQ(list.columnCount(), 2);
    EXPECT_EQ(RowOf(list, zombie.Pid()), -1);
}

// With fake services and the remote source in use, the check box is disabled and explains itself
// through a tooltip. The remote source is switched off again before the document is destroyed.
TEST(ProcessDialogUnopenable, OverTheLinkTheCheckBoxIsOff)
{
    CKestreluxDoc doc(std::make_unique<test::FakeProcessServices>());
    doc.UseRemoteSource(true);
    CProcessSelectDlg dialog;
    ASSERT_TRUE(dialog.Prepare(&doc));
    EXPECT_FALSE(dialog.ShowUnopenableCheck()->isEnabled());
    EXPECT_FALSE(dialog.ShowUnopenableCheck()->toolTip().isEmpty());
    doc.UseRemoteSource(false);
}

// Runs the 文字コード選択 command once per case, ticking one radio button and then pressing OK or Cancel,
// and checks the encoding left in the view state.
TEST(CharEncodingCommand, TheViewMenusDialogSetsTheColumnsEncoding)
{
    auto services = std::make_unique<test::FakeProcessServices>();
    CKestreluxDoc doc(std::move(services));
    CMainFrame frame(&doc);
    frame.InitialUpdate();
    ViewState& state = frame.ViewPane()->State();
    EXPECT_EQ(state.charEncoding, TextEncoding::kCp932) << "the classic column in Japanese";

    struct Case {
        TextEncoding tick;
        bool ok;
        TextEncoding after;
    };
    // Traced from kCp932: OK on UTF-8 gives kUtf8; ASCII with Cancel leaves kUtf8; OK on UTF-16LE
    // gives kUtf16Le; OK on CP932 returns to kCp932. Each case starts from the previous case's
    // result.
    const Case cases[] = {
        {TextEncoding::kUtf8, true, TextEncoding::kUtf8},
        {TextEncoding::kAscii, false, TextEncoding::kUtf8},  // Cancel changes nothing
        {TextEncoding::kUtf16Le, true, TextEncoding::kUtf16Le},
        {TextEncoding::kCp932, true, TextEncoding::kCp932},
    };
    test::ModalScript script;
    for (const Case& c : cases) {
        bool shown = false;
        // The handler is installed again on every pass so that it captures the current case. Any
        // dialog other than the encoding dialog is rejected without setting shown.
        script.OnDialog([&](QDialog& dialog) {
            auto* encoding = dynamic_cast<CCharEncodingDlg*>(&dialog);
            if (encoding == nullptr) return static_cast<int>(QDialog::Rejected);
            shown = true;
            // The encoding in force is ticked when it opens.
            EXPECT_TRUE(encoding->Radio(state.charEncoding)->isChecked());
            encoding->Radio(c.tick)->setChecked(true);
            if (!c.ok) return static_cast<int>(QDialog::Rejected);
            encoding->accept();
            return static_cast<int>(QDialog::Accepted);
        });
        ASSERT_TRUE(frame.IssueCommand(cmd::kCharEncoding));
        EXPECT_TRUE(shown);
        EXPECT_EQ(state.charEncoding, c.after) << TextEncodingName(c.tick);
    }
}

}  // namespace
}  // namespace kx
