#include "ui/Language.h"

#include <gtest/gtest.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/VersionInfo.h"
#include "dumpview/AddressDlg.h"
#include "dumpview/DisplaySettings.h"
#include "dumpview/SearchDlg.h"
#include "frame/MemoryRewrite.h"
#include "frame/ProcessSelect.h"
#include "frame/Properties.h"
#include "net/ConnectDlg.h"
#include "search/ProcessSearchDlg.h"
#include "frame/CommandTable.h"
#include "support/AllDialogs.h"
#include "ui/StringTable.h"

namespace kx {
namespace {

// True when the text holds kana, kanji or full-width forms: a text an English user cannot read.
bool HasJapanese(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return true;  // not UTF-8 at all
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        const bool fullWidth = c >= 0xFF00 && c <= 0xFFEF;
        if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || fullWidth ||
            (c >= 0x3000 && c <= 0x303F)) {
            return true;
        }
    }
    return false;
}

// The letter after the single '&' (lower case); nullopt without one.
std::optional<char> MnemonicOf(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    }
    return std::nullopt;
}

// A text of both languages as the table gives it: the English form exists where the Japanese one
// does and holds no Japanese.
void ExpectTranslated(const Text& text, const std::string& where)
{
    if (text.ja.empty()) {
        EXPECT_TRUE(text.en.empty()) << where;
        return;
    }
    EXPECT_FALSE(text.en.empty()) << where << ": " << text.ja;
    EXPECT_FALSE(HasJapanese(text.en)) << where << ": " << text.en;
}

TEST(Language, TheJapaneseTestSeesJapanese)
{
    struct Case {
        std::string_view text;
        bool japanese;
    };
    const Case cases[] = {
        {"Select &Process...", false}, {"BYTE(HEX)", false}, {"ｷｬﾝｾﾙ", true},  {"検索\u3000上方", true},
        {"プロパティ", true},          {"ＭＳ", true},       {"\u3000", true}, {"Shift JIS (code page 932)", false},
        {"caf\u00e9 \u2212 1", false}, {"\xff", true},
    };
    for (const Case& c : cases) EXPECT_EQ(HasJapanese(c.text), c.japanese) << c.text;
}

TEST(Language, TheFirstSetLocaleVariableDecides)
{
    struct Case {
        std::string_view all, messages, lang;
        Language expected;
    };
    const Case cases[] = {
        {"", "", "en_US.UTF-8", Language::English},
        {"", "", "en", Language::English},
        {"", "", "en.UTF-8", Language::English},
        {"", "", "ja_JP.UTF-8", Language::Japanese},
        {"", "", "", Language::Japanese},
        {"", "", "C", Language::Japanese},
        {"", "", "POSIX", Language::Japanese},
        {"", "", "C.UTF-8", Language::Japanese},
        {"", "", "eng", Language::Japanese},  // no such locale prefix
        {"ja_JP.UTF-8", "", "en_US.UTF-8", Language::Japanese},
        {"", "ja_JP.UTF-8", "en_GB.UTF-8", Language::Japanese},
        {"", "en_GB.UTF-8", "ja_JP.UTF-8", Language::English},
        {"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::English},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanguageFromLocale(c.all, c.messages, c.lang), c.expected)
            << c.all << " / " << c.messages << " / " << c.lang;
    }
}

TEST(Language, EveryStringHasBothLanguages)
{
    ASSERT_FALSE(AllStrings().empty());
    for (const StringRow& row : AllStrings()) {
        EXPECT_FALSE(row.ja.empty()) << row.id;
        EXPECT_FALSE(row.en.empty()) << row.id;
        // A command string keeps its prompt/tooltip shape in both.
        EXPECT_EQ(row.ja.find('\n') == std::string_view::npos, row.en.find('\n') == std::string_view::npos) << row.id;
        EXPECT_EQ(LoadString(row.id, Language::English), row.en);
        EXPECT_EQ(LoadString(row.id, Language::Japanese), row.ja);
        EXPECT_FALSE(HasJapanese(row.en)) << row.id << ": " << row.en;
    }
}

// Menus, popups and prompts: both languages, and the same Alt letter in both, so the keys a user
// learnt work whatever the locale.
TEST(Language, EveryCommandTextHasBothLanguagesWithTheSameLetter)
{
    for (const Command& command : Commands()) {
        const std::string id = std::to_string(command.id);
        ExpectTranslated(command.menuText, id + " menu");
        ExpectTranslated(command.popupText, id + " popup");
        EXPECT_EQ(MnemonicOf(command.menuText.en), MnemonicOf(command.menuText.ja))
            << id << ": " << command.menuText.en;
        EXPECT_EQ(MnemonicOf(command.popupText.en), std::nullopt) << id << ": " << command.popupText.en;
    }
    for (const MenuPopup& popup : MainMenu()) {
        ExpectTranslated(popup.title, "menu title");
        ASSERT_TRUE(MnemonicOf(popup.title.ja).has_value()) << popup.title.ja;
        EXPECT_EQ(MnemonicOf(popup.title.en), MnemonicOf(popup.title.ja)) << popup.title.en;
        for (const MenuItem& item : popup.items) ExpectTranslated(item.text, std::to_string(item.commandId) + " item");
    }
    for (const MenuPopup& popup : ContextMenus()) {
        for (const MenuItem& item : popup.items)
            ExpectTranslated(item.text, std::to_string(item.commandId) + " popup item");
    }
    // What a menu item shows follows the language.
    const MenuItem search = MainMenu()[2].items[2];
    ASSERT_EQ(search.commandId, cmd::kSearchDown);
    {
        const test::ScopedLanguage english(Language::English);
        EXPECT_EQ(MenuItemLabel(search), "Search &Down\tF3");
    }
    EXPECT_EQ(MenuItemLabel(search), "検索\u3000下方(&D)\tF3");
}

// Every dialog built from a control table, asked for in each language: the same controls in the
// same places, every text present in English and none of it Japanese.
TEST(Language, EveryDialogTextHasBothLanguages)
{
    ASSERT_FALSE(test::AllDialogs().empty());
    for (const test::DialogEntry& entry : test::AllDialogs()) {
        SCOPED_TRACE(std::string(entry.name));
        const auto textsIn = [&entry](Language language) {
            const test::ScopedLanguage scoped(language);
            const DialogTemplate& dialog = entry.get();
            std::vector<std::string> texts{std::string(dialog.title.Get())};
            for (const DialogControl& control : dialog.controls) {
                texts.emplace_back(control.kind == ControlKind::Icon ? std::string_view{} : control.text.Get());
                for (const ListColumn& column : control.columns) texts.emplace_back(column.heading.Get());
                for (const std::string_view item : control.items) texts.emplace_back(item);
            }
            return texts;
        };
        const std::vector<std::string> japaneseTexts = textsIn(Language::Japanese);
        const std::vector<std::string> englishTexts = textsIn(Language::English);
        ASSERT_EQ(japaneseTexts.size(), englishTexts.size());
        EXPECT_FALSE(japaneseTexts.front().empty()) << "a dialog has a title";
        for (std::size_t i = 0; i < japaneseTexts.size(); ++i) {
            EXPECT_EQ(japaneseTexts[i].empty(), englishTexts[i].empty()) << i << ": " << japaneseTexts[i];
            EXPECT_FALSE(HasJapanese(englishTexts[i])) << i << ": " << englishTexts[i];
        }
        const test::ScopedLanguage japanese(Language::Japanese);
        const DialogTemplate& ja = entry.get();
        const std::vector<DialogControl> jaControls(ja.controls.begin(), ja.controls.end());
        const test::ScopedLanguage english(Language::English);
        const DialogTemplate& en = entry.get();
        ASSERT_EQ(en.controls.size(), jaControls.size());
        EXPECT_EQ(en.width, ja.width);
        for (std::size_t i = 0; i < jaControls.size(); ++i) {
            const DialogControl& a = jaControls[i];
            const DialogControl& b = en.controls[i];
            EXPECT_TRUE(a.id == b.id && a.kind == b.kind && a.x == b.x && a.y == b.y && a.width == b.width &&
                        a.height == b.height)
                << "control " << i << " is laid out in dialog units the same in both languages";
        }
    }
}

TEST(Language, TheVersionHistoryHasBothLanguages)
{
    for (const Text& line : VersionHistory()) {
        ExpectTranslated(line, "history");
        // The version lines and the indent of the notes under them stay as they are.
        EXPECT_EQ(line.ja.starts_with("    "), line.en.starts_with("    ")) << line.en;
        if (line.ja.starts_with("Ver ")) {
            EXPECT_EQ(line.en, line.ja);
        }
    }
    const test::ScopedLanguage english(Language::English);
    EXPECT_EQ(VersionListLines().back(), "    First release (1.00)");
}

// The text of a menu item as a window title: without its Alt letter (a classic "(&X)" whole) and
// its "...".
std::string AsTitle(std::string_view text)
{
    std::string title;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "(&" && i + 3 < text.size() && text[i + 3] == ')') {
            i += 3;
            while (!title.empty() && title.back() == ' ') title.pop_back();
            continue;
        }
        if (text[i] == '&') continue;
        title += text[i];
    }
    if (title.ends_with("...")) title.resize(title.size() - 3);
    return title;
}

const DialogTemplate& RewriteDialog()
{
    return MemoryRewriteDialog(12);
}

// In English a dialog is titled as the command that opens it, so what the user clicked is what
// comes up. (The classic Japanese titles stay as they are: 一行のバイト数 under 一行バイト数.)
// A tooltip names the command the same way, and every message box is titled with the program's
// name, whichever feature asks.
TEST(Language, AnEnglishDialogIsTitledAsItsCommand)
{
    struct Opened {
        int command;
        const DialogTemplate& (*dialog)();
    };
    const Opened opened[] = {
        {cmd::kProcessSelect, &ProcessSelectDialog}, {cmd::kSearch, &SearchDialog},
        {cmd::kProcessSearch, &search::ProcessSearchDialog}, {cmd::kDisplayAddress, &AddressDialog},
        {cmd::kBytesPerLine, &LineBytesDialog},       {cmd::kShiftBytes, &ShiftBytesDialog},
        {cmd::kColumns, &ColumnsDialog},             {cmd::kConnect, &ConnectDialog},
        {cmd::kAppAbout, &VersionInfoDialog},        {cmd::kRewrite, &RewriteDialog},
        {cmd::kProperties, &PropertiesDialog},
    };
    const test::ScopedLanguage english(Language::English);
    for (const Opened& entry : opened) {
        const Command* command = FindCommand(entry.command);
        ASSERT_NE(command, nullptr) << entry.command;
        const std::string_view text = command->menuText.en.empty() ? command->popupText.en : command->menuText.en;
        EXPECT_EQ(std::string(entry.dialog().title.Get()), AsTitle(text)) << entry.command;
    }
    // Where the Japanese tooltip names its command as the menu does, the English one does too.
    for (const Command& command : Commands()) {
        if (command.menuText.en.empty() || command.Tooltip().empty()) continue;
        const test::ScopedLanguage japanese(Language::Japanese);
        const bool named = std::string(command.Tooltip()) == AsTitle(command.menuText.ja);
        const test::ScopedLanguage back(Language::English);
        if (named) {
            EXPECT_EQ(std::string(command.Tooltip()), AsTitle(command.menuText.en)) << command.id;
        }
    }
    for (const StringRow& row : AllStrings()) {
        if (row.ja == "確認") {
            EXPECT_EQ(row.en, "Kestrelux") << row.id;
        }
    }
}

TEST(Language, TheCurrentLanguagePicksTheText)
{
    const Language before = CurrentLanguage();
    SetLanguage(Language::English);
    EXPECT_EQ(StringOrEmpty(20004), "The process does not exist.");
    SetLanguage(Language::Japanese);
    EXPECT_EQ(StringOrEmpty(20004), "プロセスが存在しません。");
    SetLanguage(before);
}

}  // namespace
}  // namespace kx
