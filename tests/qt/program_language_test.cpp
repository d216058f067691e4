// The program's language comes from the locale at start: menus, panes, Qt's own buttons and the
// help document follow it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTranslator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/qt/KestreluxApp.h"
#include "frame/CommandTable.h"
#include "frame/HelpFile.h"
#include "frame/MainFrameLogic.h"
#include "frame/qt/HelpWindow.h"
#include "frame/qt/MainFrame.h"
#include "support/AllDialogs.h"
#include "support/FakeProcessServices.h"
#include "tests/qt/QtTestSupport.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/QtTranslations.h"

namespace kx {
namespace {

// Sets the locale variables for a scope; nullptr unsets one.
class ScopedLocale {
public:
    // Saves and then sets or unsets LC_ALL, LC_MESSAGES and LANG, in that order.
    ScopedLocale(const char* lcAll, const char* lcMessages, const char* lang)
    {
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
    }
    // Each variable was saved once, so restoring them in saved order puts every one back whatever
    // the others hold.
    ~ScopedLocale()
    {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    // The earlier value is kept as nullopt when the variable was unset, so the destructor can
    // unset it again rather than set it to empty.
    void Set(const char* name, const char* value)
    {
        const char* before = std::getenv(name);
        saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

QStringList MenuTitles(const CMainFrame& frame)
{
    QStringList titles;
    for (const QAction* action : frame.menuBar()->actions()) titles << action->text();
    return titles;
}

// What main() does before the window: the language from the environment, then Qt's translation
// for it. The translator is removed again at the end of the scope.
class StartedLanguage {
public:
    // The language in effect before is saved first so the destructor can restore it. The
    // translator stays null when none is installed, which the test expects for English.
    StartedLanguage() : before_(CurrentLanguage())
    {
        SetLanguage(LanguageFromEnvironment());
        translator_ = InstallQtTranslator(CurrentLanguage());
    }
    // The translator is removed from the application before it is deleted, so Qt keeps no pointer
    // to freed memory.
    ~StartedLanguage()
    {
        if (translator_ != nullptr) {
            QCoreApplication::removeTranslator(translator_);
            delete translator_;
        }
        SetLanguage(before_);
    }
    StartedLanguage(const StartedLanguage&) = delete;
    StartedLanguage& operator=(const StartedLanguage&) = delete;
    [[nodiscard]] QTranslator* Translator() const { return translator_; }

private:
    Language before_;
    QTranslator* translator_ = nullptr;
};

// The cases show that LC_ALL overrides LANG and LC_MESSAGES overrides LANG. An unset environment
// and LANG=C both give Japanese, so only an English locale selects English.
TEST(ProgramLanguageTest, TheLocaleChoosesMenusPanesAndQtsButtons)
{
    struct Case {
        const char* name;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        bool english;
    };
    const Case cases[] = {
        {"LANG=en_US.UTF-8", nullptr, nullptr, "en_US.UTF-8", true},
        {"LANG=ja_JP.UTF-8", nullptr, nullptr, "ja_JP.UTF-8", false},
        {"nothing set", nullptr, nullptr, nullptr, false},
        {"LANG=C", nullptr, nullptr, "C", false},
        {"LC_ALL=en_GB.UTF-8 over LANG=ja_JP.UTF-8", "en_GB.UTF-8", nullptr, "ja_JP.UTF-8", true},
        {"LC_MESSAGES=ja_JP.UTF-8 over LANG=en_US.UTF-8", nullptr, "ja_JP.UTF-8", "en_US.UTF-8", false},
    };
    const QStringList english{"&File", "&View", "&Search", "&Network", "&Help"};
    const QStringList japanese{QStringLiteral("システム(&F)"), QStringLiteral("表示(&V)"), QStringLiteral("検索(&S)"),
                               QStringLiteral("ネットワーク(&N)"), QStringLiteral("ﾍﾙﾌﾟ(&H)")};
    // Both guards end with each iteration, and started is destroyed before locale, so the language
    // is restored while the case's environment is still set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedLocale locale(c.lcAll, c.lcMessages, c.lang);
        const StartedLanguage started;
        EXPECT_EQ(CurrentLanguage(), c.english ? Language::English : Language::Japanese);
        // English needs no translation of Qt's own; Japanese has Qt's Japanese one.
        EXPECT_EQ(started.Translator() == nullptr, c.english);

        CKestreluxApp app;
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        EXPECT_EQ(MenuTitles(*frame), c.english ? english : japanese);
        const QMenu* file = frame->menuBar()->actions().front()->menu();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->actions().front()->text(),
                  c.english ? QStringLiteral("Select &Process...") : QStringLiteral("プロセス選択(&P)"));
        EXPECT_EQ(frame->CommandAction(cmd::kSearchDown)->text(),
                  c.english ? QStringLiteral("Repeat the search downwards") : QStringLiteral("検索 下方"));
        // OnTimer fills the status panes so the network pane has text to compare.
        frame->OnTimer();
        EXPECT_EQ(frame->StatusPaneText(kPaneNetwork),
                  c.english ? QStringLiteral("Not connected") : QStringLiteral("未接続"));

        {
            // The Yes button's text comes from Qt's own translation, so it contains "Yes" only
            // when English is in effect.
            QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
            const QString yes = box.button(QMessageBox::Yes)->text();
            EXPECT_EQ(yes.contains(QStringLiteral("Yes")), c.english) << yes.toStdString();
        }
        // The application is shut down explicitly before it goes out of scope at the end of the
        // iteration.
        app.ExitInstance();
    }
}

// The help command opens the document of the language, and its window speaks it too.
class HelpLanguageTest : public ::testing::TestWithParam<Language> {
protected:
    // The document and frame are built on empty fake services, with help documents looked up one
    // folder above the test program. Each message is recorded as its text plus the current detail,
    // so a missing file's path can be searched for.
    void SetUp() override
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        frame_ = std::make_unique<CMainFrame>(doc_.get());
        frame_->InitialUpdate();
        // The build copies both documents next to the program, one folder above the tests.
        frame_->SetHelpFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
        script_.OnMessage([this](const MessageBoxText& message) {
            messages_.push_back(std::string(message.Text()) + " " + std::string(CurrentMessageDetail()));
            return int(QMessageBox::Ok);
        });
    }

    // Because it is initialised from GetParam as a member, the language is in effect before SetUp
    // builds the frame. Being declared first, it is destroyed last, after frame_ and doc_.
    test::ScopedLanguage language_{GetParam()};
    std::unique_ptr<CKestreluxDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    test::ModalScript script_;
    std::vector<std::string> messages_;
};

TEST_P(HelpLanguageTest, OpensTheDocumentOfTheLanguage)
{
    const bool english = GetParam() == Language::English;
    ASSERT_TRUE(frame_->IssueCommand(cmd::kHelpIndex));
    ASSERT_TRUE(messages_.empty()) << messages_.front();
    CHelpWindow* help = frame_->HelpWindow();
    ASSERT_NE(help, nullptr);
    QTextBrowser* browser = help->Browser();
    const QString file = browser->source().fileName();
    EXPECT_EQ(file, english ? QStringLiteral("Kestrelux.en.html") : QStringLiteral("Kestrelux.html"));
    EXPECT_EQ(help->windowTitle(), english ? QStringLiteral("Kestrelux Help") : QStringLiteral("Kestrelux ヘルプ"));
    // The contents heading is the top line shown.
    EXPECT_TRUE(browser->cursorForPosition(QPoint(8, 8))
                    .block()
                    .text()
                    .contains(english ? QStringLiteral("Contents") : QStringLiteral("目次")));
    // Every menu command is named in the document by its text in the language.
    const QString text = browser->toPlainText();
    // Each menu command's text is reduced to its plain name before being searched for in the
    // document. A trailing "(&X)" accelerator or "..." is removed, then any remaining '&', and
    // ideographic spaces (U+3000) become ASCII spaces. For example, "Select &Process..." becomes
    // "Select Process".
    for (const MenuPopup& popup : MainMenu()) {
        for (const MenuItem& item : popup.items) {
            if (item.commandId == cmd::kSeparator) continue;
            QString name = ToQString(item.text.Get());
            name.remove(QRegularExpression(QStringLiteral("\\(&.\\)$|\\.\\.\\.$")));
            name.remove(QLatin1Char('&'));
            name.replace(QChar(0x3000), QChar(u' '));
            EXPECT_TRUE(text.contains(name.trimmed())) << name.toStdString();
        }
    }
    // Searching for a phrase that is absent from the document must return false and report
    // not-found in the language.
    help->FindField()->setText(QStringLiteral("no such words in the help"));
    EXPECT_FALSE(help->FindNext());
    EXPECT_EQ(help->FindStatus()->text(), english ? QStringLiteral("Not found") : QStringLiteral("見つかりません"));
}

// Without the language's document the help says so, naming the file it looked for.
TEST_P(HelpLanguageTest, AMissingDocumentIsNamed)
{
    // With an empty folder the document cannot be found, so exactly one message must appear,
    // naming "/help/" followed by the language's document name.
    QTemporaryDir empty;
    frame_->SetHelpFolder(empty.path());
    ASSERT_TRUE(frame_->IssueCommand(cmd::kHelpIndex));
    ASSERT_EQ(messages_.size(), 1u);
    const std::string wanted(HelpDocumentFor(GetParam()));
    EXPECT_NE(messages_[0].find("/help/" + wanted), std::string::npos) << messages_[0];
}

// Runs every help test once per language and names the instances "English" and "Japanese".
INSTANTIATE_TEST_SUITE_P(BothLanguages, HelpLanguageTest, ::testing::Values(Language::Japanese, Language::English),
                         [](const auto& language) {
                             return language.param == Language::English ? "English" : "Japanese";
                         });

// The English document is the Japanese one translated: the same sections and links, in order.
TEST(HelpDocumentsTest, TheEnglishDocumentHasTheSameSectionsAndLinks)
{
    // Reads a help document from the help folder one level above the program. A failed open is
    // reported, and the text is then empty.
    const auto read = [](std::string_view name) {
        QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/../help/") + ToQString(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        return QString::fromUtf8(file.readAll());
    };
    // Collects capture group 1 of every match, in document order.
    const auto all = [](const QString& text, const QString& pattern) {
        QStringList found;
        auto it = QRegularExpression(pattern).globalMatch(text);
        while (it.hasNext()) found << it.next().captured(1);
        return found;
    };
    const QString japanese = read(HelpDocumentFor(Language::Japanese));
    const QString english = read(HelpDocumentFor(Language::English));
    // The patterns capture anchor names, in-page link targets and the names of structural tags.
    // Equal lists therefore mean the same anchors, links and structure, in the same order.
    const QString anchor = QStringLiteral("name=\"([^\"]+)\"");
    const QString link = QStringLiteral("href=\"#([^\"]+)\"");
    const QString heading = QStringLiteral("<(h[1-3]|table|tr|ol|ul|pre)[ >]");
    EXPECT_EQ(all(english, anchor), all(japanese, anchor));
    EXPECT_EQ(all(english, link), all(japanese, link));
    EXPECT_EQ(all(english, heading), all(japanese, heading));
    const QStringList anchors = all(english, anchor);
    // Every in-page link in the English document must point at an anchor that exists in it.
    for (const QString& target : all(english, link)) EXPECT_TRUE(anchors.contains(target)) << target.toStdString();
    EXPECT_TRUE(english.contains(QStringLiteral("<html lang=\"en\">")));
}

}  // namespace
}  // namespace kx
