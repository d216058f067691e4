/*
 * Runs a top-level help window: a find bar above a text browser that shows a local help file. Open
 * loads the file and goes to the contents anchor. FindNext searches from the browser's cursor and
 * wraps once to the other end, reporting a wrap or a miss in the status label. The label clears
 * whenever the search text changes. Escape closes the window, and the platform's Find shortcut
 * focuses the search field.
 */
#include "frame/qt/HelpWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "frame/HelpFile.h"
#include "ui/Language.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Fonts.h"

namespace kx {

namespace {
constexpr int kHelpWidth = 760;
constexpr int kHelpHeight = 640;
constexpr int kHelpFontPoints = 10;

constexpr Text kTitle{"Kestrelux ヘルプ", "Kestrelux Help"};
constexpr Text kFindPlaceholder{"検索", "Find"};
constexpr Text kFindLabel{"検索:", "Find:"};
constexpr Text kPrevious{"前へ", "Previous"};
constexpr Text kNext{"次へ", "Next"};
constexpr Text kContents{"目次", "Contents"};
constexpr Text kWrappedFromEnd{"末尾から検索しました", "Continued from the end"};
constexpr Text kWrappedFromTop{"先頭から検索しました", "Continued from the top"};
constexpr Text kNotFound{"見つかりません", "Not found"};

QString TextOf(const Text& text)
{
    return ToQString(text.Get());
}
}  // namespace

// Qt::Window makes this its own top-level window, though it stays a child of owner.
CHelpWindow::CHelpWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(TextOf(kTitle));
    setFont(MakePGothicFont(kHelpFontPoints));

    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("HelpFind"));
    find_->setPlaceholderText(TextOf(kFindPlaceholder));
    find_->setClearButtonEnabled(true);
    auto* previous = new QPushButton(TextOf(kPrevious), this);
    auto* next = new QPushButton(TextOf(kNext), this);
    auto* contents = new QPushButton(TextOf(kContents), this);
    for (QPushButton* button : {previous, next, contents}) button->setAutoDefault(false);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HelpFindStatus"));

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));
    // Clicked links are followed inside the browser, not handed to the desktop.
    browser_->setOpenExternalLinks(false);
    browser_->setOpenLinks(true);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(TextOf(kFindLabel), this));
    bar->addWidget(find_, 1);
    bar->addWidget(previous);
    bar->addWidget(next);
    bar->addWidget(status_);
    bar->addStretch();
    bar->addWidget(contents);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);

    connect(find_, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(find_, &QLineEdit::textChanged, this, [this] { status_->clear(); });
    connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(previous, &QPushButton::clicked, this, [this] { FindNext(true); });
    connect(contents, &QPushButton::clicked, this, &CHelpWindow::ShowContents);
    resize(kHelpWidth, kHelpHeight);
}

bool CHelpWindow::Open(const QString& path)
{
    const QFileInfo info(path);
    // A missing or unreadable path, or one that is not a file, fails before the browser loads
    // anything.
    if (!info.isFile() || !info.isReadable()) return false;
    browser_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    // A file that loads as an empty document also counts as a failure.
    if (browser_->document()->isEmpty()) return false;
    ShowContents();
    return true;
}

void CHelpWindow::ShowContents()
{
    browser_->scrollToAnchor(ToQString(kHelpContentsAnchor));
    // The cursor goes to the start so that the next search begins at the top.
    browser_->moveCursor(QTextCursor::Start);
}

bool CHelpWindow::FindNext(bool backward)
{
    const QString text = find_->text();
    if (text.isEmpty()) return false;
    // With empty flags the search runs forward, ignoring case and word boundaries.
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (browser_->find(text, flags)) {
        status_->clear();
        return true;
    }
    // Wrap round once from the other end.
    const QTextCursor kept = browser_->textCursor();
    // Start for a forward search, End for a backward one. For example, if the only match lies
    // above the cursor, the first forward find fails, the cursor moves to Start, and the second
    // find succeeds with "Continued from the top".
    browser_->moveCursor(backward ? QTextCursor::End : QTextCursor::Start);
    if (browser_->find(text, flags)) {
        status_->setText(TextOf(backward ? kWrappedFromEnd : kWrappedFromTop));
        return true;
    }
    browser_->setTextCursor(kept);
    status_->setText(TextOf(kNotFound));
    return false;
}

void CHelpWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Focuses the field and selects its text, so typing replaces the previous query.
    if (event->matches(QKeySequence::Find)) {
        find_->setFocus();
        find_->selectAll();
        return;
    }
    // Any other key gets the base class handling.
    QWidget::keyPressEvent(event);
}

}  // namespace kx
