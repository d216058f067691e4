#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/HelpFile.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

class HelpFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kx_help_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
    }
    void TearDown() override { fs::remove_all(root_); }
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
    EXPECT_EQ(FindHelpFile(Bin()), "");
    Put("share/kestrelux/help/Kestrelux.html");
    EXPECT_EQ(fs::weakly_canonical(FindHelpFile(Bin())), root_ / "share/kestrelux/help/Kestrelux.html");
}

TEST_F(HelpFileTest, HelpBesideTheProgramComesFirst)
{
    Put("share/kestrelux/help/Kestrelux.html");
    Put("bin/help/Kestrelux.html");
    EXPECT_EQ(FindHelpFile(Bin() + "/"), Bin() + "/help/Kestrelux.html");
}

TEST_F(HelpFileTest, AFolderByTheDocumentsNameIsNoHelp)
{
    fs::create_directories(root_ / "bin/help/Kestrelux.html");
    EXPECT_EQ(FindHelpFile(Bin()), "");
    EXPECT_EQ(HelpFileCandidates(Bin()).size(), 2u);
}

}  // namespace
}  // namespace kx
