/*
 * Checks the saved text form of the memory tree and the writer that puts that text on disk.
 * BuildExportText walks a tree made by BuildMemoryTree but takes each line's wording from the
 * MemorySource. It writes a three-line header, then top-level nodes flush left and their children
 * four blanks in, with every line ended by CRLF. WriteExportFile runs against a fresh temporary
 * folder in each test: it must replace a file whole, follow symbolic links, and refuse unwritable
 * targets and link loops. Each failure is reported as one line naming the file and the system
 * reason, and no extra entry may be left in the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/TextExport.h"
#include "memory/MemorySource.h"
#include "tree/TreeModel.h"

namespace kx {
namespace {

// A source whose lists a test fills by hand, with the digit count under test.
class ListSource final : public MemorySource {
public:
    // Only the address width is overridden; the module and region lists are the public fields
    // inherited from MemorySource.
    explicit ListSource(int digits) : digits_(digits) {}
    // Widens or narrows every printed address, while sizes stay eight digits, as the twelve-digit
    // case shows with "(00001000)".
    [[nodiscard]] int AddressDigits() const override { return digits_; }

private:
    int digits_;
};

// Handle and start are the same address; the printed end is start + size - 1, so 0x400000 + 0x3000
// gives 0x402FFF.
ModuleEntry Module(Address start, Address size, std::string_view path)
{
    ModuleEntry m;
    m.moduleHandle = m.start = start;
    m.size = size;
    m.path.Set(path);
    return m;
}

// Builds a committed region whose base and allocation base coincide; an empty file name gives no
// [MappedFile:] suffix, as the Private and Image lines show.
RegionEntry Region(Address base, Address size, std::uint32_t type, std::uint32_t protect, std::string_view file = {})
{
    RegionEntry r;
    r.baseAddress = r.allocationBase = base;
    r.size = size;
    r.type = type;
    r.state = region::kStateCommit;
    r.protect = protect;
    r.mappedFileName.Set(file);
    return r;
}

// Uses one caption for both tree and header, and a fixed timestamp string that must appear
// verbatim between the brackets of the first line.
std::string Export(const MemorySource& source, std::string_view caption = "target(PID:42)")
{
    const TreeModel tree = BuildMemoryTree(TreeInput::From(source), caption);
    return BuildExportText(tree, caption, source, "2002/7/10 9:5:3");
}

// Every line, including the last, gets CRLF, so the export must end with a line break.
std::string Lines(std::initializer_list<std::string_view> lines)
{
    std::string text;
    for (const std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Code page 932 bytes of a file name, as a classic peer sends them ("テスト.dll").
constexpr std::string_view kSjisName = "C:\\\x83\x65\x83\x58\x83\x67.dll";

// The name becomes the test suffix through the generator lambda, so it must be a valid, unique
// identifier.
struct FormatCase {
    const char* name;
    int digits;
    std::vector<ModuleEntry> modules;
    std::vector<RegionEntry> regions;
    std::string expected;
};

class ExportFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Region lines read base-end, the size in parentheses, the type padded to eight columns ("Image
// "), the protection and one trailing blank, then a mapped file's suffix. The group line is only
// the first local region's address, and module lines end at the path with no trailing blank.
TEST_P(ExportFormatTest, WritesTheTreeLinesWithCrLfAndFourBlankIndent)
{
    const FormatCase& c = GetParam();
    ListSource source(c.digits);
    source.modules = c.modules;
    source.regions = c.regions;
    EXPECT_EQ(Export(source), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Digits, ExportFormatTest,
    ::testing::Values(FormatCase{"ClassicEightDigitsWithShiftJisNameAsItsBytes",
                                 8,
                                 {Module(0x400000, 0x3000, kSjisName)},
                                 {Region(0x10000, 0x1000, region::kTypePrivate, region::kReadWrite),
                                  Region(0x20000, 0x2000, region::kTypeMapped, region::kReadOnly, kSjisName),
                                  Region(0x400000, 0x1000, region::kTypeImage, region::kReadOnly),
                                  Region(0x401000, 0x2000, region::kTypeImage, region::kExecuteRead)},
                                 Lines({"Kestrelux Save File [2002/7/10 9:5:3]", "Process:target(PID:42)", "",
                                        "00010000", "    00010000-00010FFF (00001000) Private ReadWrite ",
                                        "    00020000-00021FFF (00002000) Mapped  ReadOnly [MappedFile:" +
                                            std::string(kSjisName) + "]",
                                        "00400000-00402FFF (00003000) " + std::string(kSjisName),
                                        "    00400000-00400FFF (00001000) Image   ReadOnly ",
                                        "    00401000-00402FFF (00002000) Image   ExecuteRead "})},
                      FormatCase{"TwelveDigitsAndAGroupAboveTheClassicStart",
                                 12,
                                 {Module(0x7F0000001000, 0x2000, "/usr/lib/libc.so.6")},
                                 {Region(0x55550000, 0x1000, region::kTypePrivate, region::kReadWrite),
                                  Region(0x7F0000001000, 0x2000, region::kTypeImage, region::kExecuteRead)},
                                 Lines({"Kestrelux Save File [2002/7/10 9:5:3]", "Process:target(PID:42)", "",
                                        "000055550000", "    000055550000-000055550FFF (00001000) Private ReadWrite ",
                                        "7F0000001000-7F0000002FFF (00002000) /usr/lib/libc.so.6",
                                        "    7F0000001000-7F0000002FFF (00002000) Image   ExecuteRead "})}),
    [](const auto& param) { return std::string(param.param.name); });

// With regions but no modules the tree is the root alone, so only the header remains: the date
// line, "Process:" plus the caption, and an empty line.
TEST(TextExportTest, TreeOfTheRootAloneGivesTheThreeHeaderLines)
{
    ListSource source(8);
    source.regions = {Region(0x10000, 0x1000, region::kTypePrivate, region::kReadWrite)};  // no modules
    EXPECT_EQ(Export(source, "Process"), Lines({"Kestrelux Save File [2002/7/10 9:5:3]", "Process:Process", ""}));
}

TEST(TextExportTest, GroupWithoutCaptionWritesNoLineButTheModulesFollow)
{
    // Every region lies in a module, so the group node stays empty at address 0.
    ListSource source(8);
    source.modules = {Module(0x400000, 0x1000, "/bin/a"), Module(0x500000, 0x1000, "/bin/b")};
    source.regions = {Region(0x400000, 0x1000, region::kTypeImage, region::kReadOnly),
                      Region(0x500000, 0x1000, region::kTypeImage, region::kReadOnly)};
    // No region is local, so the first body line is the first module at column zero.
    EXPECT_EQ(Export(source),
              Lines({"Kestrelux Save File [2002/7/10 9:5:3]", "Process:target(PID:42)", "",
                     "00400000-00400FFF (00001000) /bin/a", "    00400000-00400FFF (00001000) Image   ReadOnly ",
                     "00500000-00500FFF (00001000) /bin/b", "    00500000-00500FFF (00001000) Image   ReadOnly "}));
}

TEST(TextExportTest, GoneRegionsWriteNothingAndGoneModulesTheirFormerLine)
{
    ListSource source(8);
    source.previousModules = {Module(0x300000, 0x1000, "/bin/gone"), Module(0x400000, 0x1000, "/bin/a")};
    source.previousRegions = {Region(0x10000, 0x1000, region::kTypePrivate, region::kReadWrite),
                              Region(0x300000, 0x1000, region::kTypeImage, region::kReadOnly)};
    source.modules = {Module(0x400000, 0x1000, "/bin/a")};
    // The heap grew: shown once with its new size and once gone; its neighbour stays after it.
    source.regions = {Region(0x10000, 0x3000, region::kTypePrivate, region::kReadWrite),
                      Region(0x20000, 0x1000, region::kTypePrivate, region::kReadOnly),
                      Region(0x400000, 0x1000, region::kTypeImage, region::kReadOnly)};
    // Neither previous region writes a line, though the heap's old size and the unloaded region no
    // longer match any current entry; /bin/gone, below /bin/a, keeps its top-level line with no
    // children under it.
    EXPECT_EQ(Export(source),
              Lines({"Kestrelux Save File [2002/7/10 9:5:3]", "Process:target(PID:42)", "", "00010000",
                     "    00010000-00012FFF (00003000) Private ReadWrite ",
                     "    00020000-00020FFF (00001000) Private ReadOnly ", "00300000-00300FFF (00001000) /bin/gone",
                     "00400000-00400FFF (00001000) /bin/a", "    00400000-00400FFF (00001000) Image   ReadOnly "}));
}

TEST(TextExportTest, LinesComeFromTheSourceNotFromTheTreeTexts)
{
    ListSource source(8);
    source.modules = {Module(0x400000, 0x1000, "/bin/a")};
    source.regions = {Region(0x10000, 0x1000, region::kTypePrivate, region::kReadWrite),
                      Region(0x400000, 0x1000, region::kTypeImage, region::kReadOnly)};
    TreeModel tree = BuildMemoryTree(TreeInput::From(source), "t");
    // Every node text is overwritten, yet the export below still prints freshly formatted lines,
    // so BuildExportText re-reads the source entry for each node.
    for (TreeNode& node : tree.nodes) node.text = "stale";
    // A region that is no longer listed keeps its node but writes no line.
    source.regions.pop_back();
    // The module node still writes its line, now with no child beneath it; the timestamp and
    // caption arguments reach the header unchanged.
    EXPECT_EQ(BuildExportText(tree, "t", source, "1/1/1 0:0:0"),
              Lines({"Kestrelux Save File [1/1/1 0:0:0]", "Process:t", "", "00010000",
                     "    00010000-00010FFF (00001000) Private ReadWrite ", "00400000-00400FFF (00001000) /bin/a"}));
}

// Gives each test its own folder under the system temp path, so Entries can show whether any stray
// file was left behind.
class ExportFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx_export_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and
        // afterwards holds the created folder's name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Owner rights come back first so remove_all can enter folders a test made read-only;
        // errors are ignored so cleanup never fails a test.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        // Lists only direct children by file name in directory order; callers sort when order
        // matters.
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
        return names;
    }
    static std::string Read(const std::filesystem::path& path)
    {
        // Binary mode keeps CR LF pairs and code page bytes exactly as stored.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path dir_;
};

TEST_F(ExportFileTest, WritesTheBytesAndReplacesAnOlderFile)
{
    const auto path = dir_ / "map.txt";
    // The old contents are longer than the new text, so a writer that overwrote without truncating
    // would leave a tail and fail the comparison.
    std::ofstream(path) << "an older and much longer file that must not leave a tail behind";
    const std::string text = std::string("a\r\n") + std::string(kSjisName) + "\r\n";
    const ExportWriteResult result = WriteExportFile(path.string(), text);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(Read(path), text);
    // Only the target may remain, so nothing used during the write is left in the folder.
    EXPECT_EQ(Entries(), std::vector<std::string>{"map.txt"});
}

TEST_F(ExportFileTest, PathThatCannotBeWrittenFailsWithItsNameAndLeavesNothing)
{
    std::ofstream(dir_ / "old.txt") << "old";
    struct Case {
        std::filesystem::path path;
        const char* reason;
    };
    // Each case draws a different system error: a missing parent folder, a parent that is a
    // regular file, and the folder itself as the target; the reason is matched as a substring.
    std::vector<Case> cases{{dir_ / "missing" / "map.txt", "No such file"},
                            {dir_ / "old.txt" / "map.txt", "Not a directory"},
                            {dir_, "Is a directory"}};
    const auto locked = dir_ / "locked";
    std::filesystem::create_directory(locked);
    // Read and execute without write let the folder be listed and entered but not written.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root writes into read-only folders all the same.
    if (geteuid() != 0) cases.push_back({locked / "new.txt", "Permission denied"});

    for (const Case& c : cases) {
        const ExportWriteResult result = WriteExportFile(c.path.string(), "text\r\n");
        EXPECT_FALSE(result.ok) << c.path;
        // Each error must name the file, carry the system reason and fit on one line.
        EXPECT_NE(result.error.find(c.path.filename().string()), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    }
    // The failed writes must leave the unrelated old.txt untouched.
    EXPECT_EQ(Read(dir_ / "old.txt"), "old");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(Entries().size(), 2u);  // old.txt and locked: no temporary file left behind
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST_F(ExportFileTest, ALinkIsFollowedAndStaysALink)
{
    const auto real = dir_ / "real.txt";
    std::ofstream(real) << "old contents";
    std::filesystem::create_directory(dir_ / "sub");
    struct Case {
        const char* name;
        std::filesystem::path link;
        std::filesystem::path pointsTo;  // as written in the link
        std::filesystem::path written;   // the file that must hold the text
    };
    // Cases run in order in one folder: the chain case points at abs.lnk, which exists only
    // because the absolute case created it, and every link stays for the final listing.
    const Case cases[] = {
        {"absolute", dir_ / "abs.lnk", real, real},
        {"relative, from another folder", dir_ / "sub" / "rel.lnk", "../real.txt", real},
        {"a chain of two", dir_ / "chain.lnk", "abs.lnk", real},
        {"to a file not made yet", dir_ / "new.lnk", "fresh.txt", dir_ / "fresh.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link text is stored as given, so a relative target resolves from the link's own
        // folder: ../real.txt from sub reaches real.txt in dir_.
        std::filesystem::create_symlink(c.pointsTo, c.link);
        const std::string text = std::string("saved through ") + c.name + "\r\n";
        const ExportWriteResult result = WriteExportFile(c.link.string(), text);
        ASSERT_TRUE(result.ok) << result.error;
        // The write must go through to the resolved file, not replace the link, and must leave the
        // link text as it was.
        EXPECT_TRUE(std::filesystem::is_symlink(c.link)) << "the link is not replaced by a file";
        EXPECT_EQ(std::filesystem::read_symlink(c.link), c.pointsTo);
        // For new.lnk the target did not exist yet, so the write creates fresh.txt beside the
        // link.
        EXPECT_EQ(Read(c.written), text);
    }
    std::vector<std::string> entries = Entries();
    // Sorted because directory iteration order is unspecified.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"abs.lnk", "chain.lnk", "fresh.txt", "new.lnk", "real.txt", "sub"}))
        << "no temporary file left beside the link";
}

TEST_F(ExportFileTest, ALoopOfLinksIsRefused)
{
    std::filesystem::create_symlink("b.lnk", dir_ / "a.lnk");
    std::filesystem::create_symlink("a.lnk", dir_ / "b.lnk");
    // The two links point at each other, so resolving either never reaches a file; the error must
    // carry the system text for too many link levels, and the link itself stays.
    const ExportWriteResult result = WriteExportFile((dir_ / "a.lnk").string(), "x");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Too many levels of symbolic links"), std::string::npos) << result.error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "a.lnk"));
}

// A file the user cannot open for writing, in a folder where the user may make files: renaming
// over it would succeed, and must not be done. Root opens any file, so the writer drops to
// nobody in a child process.
TEST_F(ExportFileTest, AFileTheUserMayNotWriteIsRefusedAndKept)
{
    // The folder is opened to everyone so that, after dropping rights, the child may still create
    // files in it, which is what would let a rename over kept.txt succeed.
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    const auto kept = dir_ / "kept.txt";
    std::ofstream(kept) << "precious";
    // Owner read-write, others read-only: when the runner is root, the child that drops to nobody
    // may only read the file.
    std::filesystem::permissions(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    // A non-root runner writes its own files through owner rights, so the file is made
    // owner-read-only to deny that user as well.
    if (geteuid() != 0) std::filesystem::permissions(kept, std::filesystem::perms::owner_read);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user because a process that has given up root may no
        // longer change its group; failure ends the child with code 3.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const ExportWriteResult result = WriteExportFile(kept.string(), "overwritten");
        const bool named = result.error.find("Permission denied") != std::string::npos;
        // The child reports only through its exit code and leaves with _exit, so the test
        // process's atexit handlers and copied stdio buffers do not run in it.
        _exit(result.ok ? 1 : (named ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only a normal exit with code 0 means the write was refused and the refusal named the missing
    // permission.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: refused without the reason, 3: could not drop rights";
    EXPECT_EQ(Read(kept), "precious");
    // kept.txt keeps its contents and no other file was created beside it.
    EXPECT_EQ(Entries(), std::vector<std::string>{"kept.txt"});
}

TEST(ExportPathTest, ControlBytesInAPathAreEscapedAndALongPathKeepsItsEnd)
{
    // The literal is split after \x01 because a hex escape takes every following hex digit, and
    // the 'e' of "end" would join it.
    const std::string path = "/no/such/folder/" + std::string(300, 'a') +
                             "\n\x01"
                             "end.txt";
    // None of the folders exist, so the write fails and the error shows the path.
    const ExportWriteResult result = WriteExportFile(path, "x");
    ASSERT_FALSE(result.ok);
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    // Control bytes appear as uppercase \xNN escapes, the newline as \x0A, and the path's end
    // survives while part of the 300-character run is dropped to keep the message under 260
    // characters.
    EXPECT_NE(result.error.find("\\x0A\\x01end.txt"), std::string::npos) << result.error;
    EXPECT_LT(result.error.size(), 260u) << result.error;
}

}  // namespace
}  // namespace kx
