// The kernel's per-mapping figures: a smaps text cut into blocks, one mapping's block found while
// the text is read (and the reading stopped there), and the detail the platform answers.

#include "platform/Smaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx::test {
namespace {

// Block of one mapping with figures that tell the keys apart (Pss_Dirty and SwapPss must not be
// read as Pss and Swap).
std::string Block(std::string_view head, int rss, int pss, int privateDirty, int sharedDirty, int swap)
{
    // The head line is followed by the figure lines a smaps block holds. Pss_Dirty, Anonymous and
    // SwapPss carry fixed odd values, so a parser that matched keys by prefix would read them in
    // place of Pss or Swap.
    std::string text(head);
    text += "\nSize:                132 kB\nKernelPageSize:        4 kB\n";
    text += "Rss:                 " + std::to_string(rss) + " kB\n";
    text += "Pss:                 " + std::to_string(pss) + " kB\n";
    text += "Pss_Dirty:           9999 kB\nShared_Clean:          0 kB\n";
    text += "Shared_Dirty:        " + std::to_string(sharedDirty) + " kB\n";
    text += "Private_Clean:         0 kB\n";
    text += "Private_Dirty:       " + std::to_string(privateDirty) + " kB\n";
    text += "Anonymous:           8888 kB\n";
    text += "Swap:                " + std::to_string(swap) + " kB\nSwapPss:             7777 kB\n";
    text += "Locked:                0 kB\nTHPeligible:    0\nVmFlags: rd wr mr mw me ac sd\n";
    return text;
}

// Six blocks: the heap, a named anonymous mapping, a deleted shared file mapping with an offset,
// an inode and spaces in its path, a no-access mapping with no path, the stack, and the vsyscall
// page near the top of the 64-bit space.
const std::string kSmaps =
    Block("55d0c0a00000-55d0c0a21000 rw-p 00000000 00:00 0                          [heap]", 132, 130, 128, 0, 4) +
    Block("7f1200000000-7f1200004000 rw-p 00000000 00:00 0                          [anon:kx arena]", 16, 8, 12, 4, 0) +
    Block("7f1200004000-7f1200005000 r--s 00003000 fe:01 1234567                    /tmp/kx scratch (deleted)", 4, 2, 0,
          0, 0) +
    Block("7f1200005000-7f1200006000 ---p 00000000 00:00 0 ", 0, 0, 0, 0, 0) +
    Block("7ffd10000000-7ffd10021000 rw-p 00000000 00:00 0                          [stack]", 24, 24, 24, 0, 0) +
    Block("ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]", 0, 0, 0, 0, 0);

// Expected results for one block. figures lists values in the same order as Block's arguments.
struct BlockCase {
    Address start;
    Address end;
    std::string permissions;
    Address offset;
    std::string device;
    std::uint64_t inode;
    std::string path;
    std::string label;
    MappingFigures figures;
};

TEST(Smaps, EveryBlockParsesToItsMappingAndFigures)
{
    const std::vector<BlockCase> cases = {
        {0x55d0c0a00000, 0x55d0c0a21000, "rw-p", 0, "00:00", 0, "[heap]", "[heap]", {132, 130, 128, 0, 4}},
        {0x7f1200000000,
         0x7f1200004000,
         "rw-p",
         0,
         "00:00",
         0,
         "[anon:kx arena]",
         "[anon:kx arena]",
         {16, 8, 12, 4, 0}},
        {0x7f1200004000,
         0x7f1200005000,
         "r--s",
         0x3000,
         "fe:01",
         1234567,
         "/tmp/kx scratch (deleted)",
         "",
         {4, 2, 0, 0, 0}},
        {0x7f1200005000, 0x7f1200006000, "---p", 0, "00:00", 0, "", "", {}},
        {0x7ffd10000000, 0x7ffd10021000, "rw-p", 0, "00:00", 0, "[stack]", "[stack]", {24, 24, 24, 0, 0}},
        {0xffffffffff600000, 0xffffffffff601000, "--xp", 0, "00:00", 0, "[vsyscall]", "[vsyscall]", {}},
    };
    // Blocks come back in text order, one entry per valid head, so entry i matches case i.
    const std::vector<SmapsEntry> entries = ParseSmaps(kSmaps);
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const BlockCase& c = cases[i];
        SCOPED_TRACE(c.path);
        const MappingDetail d = DetailOf(entries[i]);
        EXPECT_EQ(d.start, c.start);
        EXPECT_EQ(d.end, c.end);
        EXPECT_EQ(d.Permissions(), c.permissions);
        EXPECT_EQ(d.offset, c.offset);
        EXPECT_EQ(d.Device(), c.device);
        EXPECT_EQ(d.inode, c.inode);
        EXPECT_EQ(d.path, c.path);
        // A bracketed name is its own label. A file path and an empty path both give an empty
        // label.
        EXPECT_EQ(d.Label(), c.label);
        ASSERT_TRUE(d.figures.has_value());
        EXPECT_EQ(*d.figures, c.figures);
    }
    // The " (deleted)" suffix marks entry 2 as deleted, while its path above keeps the suffix.
    EXPECT_TRUE(entries[2].mapping.Deleted());
}

TEST(Smaps, MalformedHeadsAndStrayLinesAreSkippedWithTheirFigures)
{
    // The Rss line before any head has no mapping to belong to. The two bad heads' figure lines
    // must not be given to any entry. The trailing bad Rss follows the only valid block.
    const std::string text = "Rss: 5 kB\n" +                                            // before any head
                             Block("zz-7f00 rw-p 00000000 00:00 0", 1, 1, 1, 1, 1) +    // not a head: a key
                             Block("7f00-7e00 rw-p 00000000 00:00 0", 2, 2, 2, 2, 2) +  // end below start
                             Block("1000-2000 r--p 00000000 00:00 0", 3, 3, 3, 3, 3) + "Rss: notanumber kB\n";
    const std::vector<SmapsEntry> entries = ParseSmaps(text);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mapping.start, 0x1000u);
    // The value that cannot be parsed is ignored, so rss stays at the 3 from that block's own
    // line.
    EXPECT_EQ(entries[0].figures.rss, 3u) << "a malformed value leaves the figure as it was";
}

TEST(Smaps, PiecesCutAnywhereGiveTheSameBlocks)
{
    const std::vector<SmapsEntry> whole = ParseSmaps(kSmaps);
    // Pieces of 1, 2, 7 and 63 bytes cut lines and heads mid-word, so the parser must carry
    // partial lines between Feed calls.
    for (const std::size_t piece : {1u, 2u, 7u, 63u, 4096u}) {
        SCOPED_TRACE(piece);
        std::vector<SmapsEntry> got;
        // The callback returns true to keep the parser going through every block.
        SmapsParser parser([&got](SmapsEntry&& e) {
            got.push_back(std::move(e));
            return true;
        });
        for (std::size_t at = 0; at < kSmaps.size(); at += piece)
            ASSERT_TRUE(parser.Feed(std::string_view(kSmaps).substr(at, piece)));
        // The last block has no following head to close it, so only Finish hands it over.
        parser.Finish();
        ASSERT_EQ(got.size(), whole.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(DetailOf(got[i]), DetailOf(whole[i]));
        }
    }
}

// Where a search stops: the text after the answer is never needed.
TEST(Smaps, ASearchStopsAtTheHeadAfterItsMapping)
{
    // Each case gives an address and the point in the text where the search can decide.
    struct Case {
        const char* what;
        Address address;
        SmapsSearch::State state;
        std::string stopHead;  // the head whose arrival ends the search; empty: the text's end
        MappingFigures figures;
    };
    // A block's figures are complete only when the next head arrives, so a found mapping is
    // decided at the head after it. An address in a gap is decided at the first head starting
    // above it, since heads come in ascending order. The last mapping has no head after it and
    // needs Finish.
    const std::vector<Case> cases = {
        {"the first mapping", 0x55d0c0a00000, SmapsSearch::State::kFound, "7f1200000000-", {132, 130, 128, 0, 4}},
        {"its last byte", 0x55d0c0a20fff, SmapsSearch::State::kFound, "7f1200000000-", {132, 130, 128, 0, 4}},
        {"a named anonymous mapping", 0x7f1200003000, SmapsSearch::State::kFound, "7f1200004000-", {16, 8, 12, 4, 0}},
        {"free space below a mapping", 0x7f0000000000, SmapsSearch::State::kNotMapped, "7f1200000000-", {}},
        {"below every mapping", 0x1000, SmapsSearch::State::kNotMapped, "55d0c0a00000-", {}},
        {"the last mapping", 0xffffffffff600800, SmapsSearch::State::kFound, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmapsSearch search(c.address);
        // Each head prefix appears once in kSmaps, so find gives the start of that head's line.
        const std::size_t stop = c.stopHead.empty() ? kSmaps.size() : kSmaps.find(c.stopHead);
        ASSERT_NE(stop, std::string::npos);
        // Everything up to the stopping head is taken without an answer...
        bool going = search.Feed(std::string_view(kSmaps).substr(0, stop));
        EXPECT_TRUE(going);
        EXPECT_EQ(search.Result(), SmapsSearch::State::kReading);
        if (c.stopHead.empty()) {
            search.Finish();
        } else {
            // ...and the head's line ends it.
            const std::size_t lineEnd = kSmaps.find('\n', stop);
            // The length includes the newline, because a head line counts as complete only at its
            // end.
            going = search.Feed(std::string_view(kSmaps).substr(stop, lineEnd + 1 - stop));
            EXPECT_FALSE(going) << "the reader is told to stop";
        }
        ASSERT_EQ(search.Result(), c.state);
        // A found entry must contain the address: start ≤ address < end.
        if (c.state == SmapsSearch::State::kFound) {
            EXPECT_LE(search.Entry().mapping.start, c.address);
            EXPECT_GT(search.Entry().mapping.end, c.address);
            EXPECT_EQ(search.Entry().figures, c.figures);
        }
    }
}

TEST(Smaps, ASearchInAnEmptyTextFindsNothing)
{
    SmapsSearch search(0x1000);
    // An empty piece is taken and reading goes on; only Finish decides, and it gives kNotMapped.
    EXPECT_TRUE(search.Feed(""));
    search.Finish();
    EXPECT_EQ(search.Result(), SmapsSearch::State::kNotMapped);
}

}  // namespace
}  // namespace kx::test
