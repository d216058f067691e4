#include <gtest/gtest.h>

#include <string_view>

#include "ui/Language.h"
#include "ui/StringTable.h"

namespace kx {
namespace {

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
