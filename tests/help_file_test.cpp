/*
 * Checks how FindHelpFile picks the help document for a language: it looks first in a help folder
 * beside the given bin directory, then in the shared help folder one level above bin, and returns
 * an empty string when neither holds the document as a file. HelpDocumentFor names each language's
 * document. Each test builds its tree in a fresh temporary root made in SetUp and removed in
 * TearDown, and uses Put to drop stub pages into it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/HelpFile.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class HelpFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kx_help_XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable
        // buffer; a null return means no directory exists and the test stops here.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
    }
    void TearDown() override { fs::remove_all(root_); }
    // Only the file's existence matters to the lookup, so the page content is a stub; parent
    // folders are created first because the paths are nested.
    void Put(const fs::path& relative)
    {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "<html></html>";
    }
    std::string Bin() const { return (root_ / "bin").string(); }
    fs::path root_;
};

TEST_F(HelpFileTest, InstalledHelpIsFoundUnderTheSharedFolderBesideBin)
{
    EXPECT_EQ(FindHelpFile(Bin(), Language::Japanese), "");
    Put("share/kestrelux/help/Kestrelux.html");
    // The found path is normalised before it is compared with the expected path under the root, so
    // a different spelling of the same file still matches.
    EXPECT_EQ(fs::weakly_canonical(FindHelpFile(Bin(), Language::Japanese)),
              root_ / "share/kestrelux/help/Kestrelux.html");
}

TEST_F(HelpFileTest, HelpBesideTheProgramComesFirst)
{
    Put("share/kestrelux/help/Kestrelux.html");
    Put("bin/help/Kestrelux.html");
    // With a trailing slash on bin the result must still join with a single slash, and the copy
    // beside bin wins over the shared one.
    EXPECT_EQ(FindHelpFile(Bin() + "/", Language::Japanese), Bin() + "/help/Kestrelux.html");
}

TEST_F(HelpFileTest, AFolderByTheDocumentsNameIsNoHelp)
{
    fs::create_directories(root_ / "bin/help/Kestrelux.html");
    EXPECT_EQ(FindHelpFile(Bin(), Language::Japanese), "");
    // Both places are still listed as candidates even though neither holds a usable file.
    EXPECT_EQ(HelpFileCandidates(Bin(), Language::Japanese).size(), 2u);
}

// Each language has its own document, looked for in the same places; one never stands in for
// the other.
TEST_F(HelpFileTest, EachLanguageFindsItsOwnDocument)
{
    struct Case {
        std::vector<std::string> files;
        Language language;
        std::string found;  // relative to the root; empty: none
    };
    const Case cases[] = {
        {{"bin/help/Kestrelux.html", "bin/help/Kestrelux.en.html"}, Language::English, "bin/help/Kestrelux.en.html"},
        {{"bin/help/Kestrelux.html", "bin/help/Kestrelux.en.html"}, Language::Japanese, "bin/help/Kestrelux.html"},
        {{"bin/help/Kestrelux.html"}, Language::English, ""},
        {{"bin/help/Kestrelux.en.html"}, Language::Japanese, ""},
        {{"bin/help/Kestrelux.html", "share/kestrelux/help/Kestrelux.en.html"},
         Language::English,
         "share/kestrelux/help/Kestrelux.en.html"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty tree so that files from an earlier case cannot be found.
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        for (const std::string& file : c.files) Put(file);
        const std::string found = FindHelpFile(Bin(), c.language);
        if (c.found.empty()) {
            EXPECT_EQ(found, "") << c.files.size();
        } else {
            EXPECT_EQ(fs::weakly_canonical(found), root_ / c.found);
        }
    }
    EXPECT_EQ(HelpDocumentFor(Language::English), "Kestrelux.en.html");
    EXPECT_EQ(HelpDocumentFor(Language::Japanese), "Kestrelux.html");
    // Without a language named, the program's language decides.
    Put("bin/help/Kestrelux.html");
    Put("bin/help/Kestrelux.en.html");
    // The language is process-wide state, so it is saved here and restored at the end for the
    // tests that follow.
    const Language before = CurrentLanguage();
    SetLanguage(Language::English);
    EXPECT_EQ(FindHelpFile(Bin()), Bin() + "/help/Kestrelux.en.html");
    SetLanguage(Language::Japanese);
    EXPECT_EQ(FindHelpFile(Bin()), Bin() + "/help/Kestrelux.html");
    SetLanguage(before);
}

}  // namespace
}  // namespace kx
