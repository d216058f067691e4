/*
 * Checks the text dump's layout, its character conversion, its lead-in placeholders and its change
 * marking through WriteDumpText on small in-memory windows, then runs the dump command against the
 * fixture process. Lines, Tokens, TokenStarts and TokenEnds split the output so that rows, cells
 * and column positions can be compared, and Window holds current and previous images at base
 * 0x00401000. The command tests start the CLI through RunProgram, except the colour case, which
 * calls RunDumpCommand in-process with its own output streams.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dumpview/DumpPaint.h"
#include "dumpview/TextDump.h"
#include "fixture/FixturePattern.h"
#include "support/FixtureProcess.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"

namespace kx {
namespace {

using test::FixtureProcess;
using test::kCliPath;
using test::RunProgram;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Tokens(const std::string& line)
{
    std::vector<std::string> tokens;
    std::istringstream in(line);
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

// Start columns of the whitespace-separated tokens of a line.
std::vector<std::size_t> TokenStarts(const std::string& line)
{
    // For "ab  cd" this gives 0 and 4.
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) columns.push_back(i);
    return columns;
}

// Columns just after each token (decimal cells are right-aligned).
std::vector<std::size_t> TokenEnds(const std::string& line)
{
    // For "ab  cd" this gives 2 and 6.
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) columns.push_back(i + 1);
    return columns;
}

// Only the low byte is printed as two upper-case digits; 0x1A5 gives "A5".
std::string Hex2(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

struct Window {
    DumpBuffer dump;
    explicit Window(const std::vector<std::uint8_t>& bytes)
    {
        // A failed allocation is reported, but construction carries on.
        EXPECT_TRUE(dump.current.Allocate(bytes.size()));
        std::memcpy(dump.current.mutableData(), bytes.data(), bytes.size());
        dump.current.SetLength(bytes.size());
    }
    void Previous(const std::vector<std::uint8_t>& bytes)
    {
        EXPECT_TRUE(dump.previous.Allocate(bytes.size()));
        std::memcpy(dump.previous.mutableData(), bytes.data(), bytes.size());
        dump.previous.SetLength(bytes.size());
    }
    std::string Text(const ViewState& view, ChangeMarking marking = ChangeMarking::None, int digits = 8)
    {
        std::ostringstream out;
        // Every window is dumped from address 0x00401000; digits sets the width of the address
        // column.
        WriteDumpText(view, dump, 0x00401000, digits, marking, out);
        return out.str();
    }
};

// Repeats A to Z, so index 26 is 'A' again.
std::vector<std::uint8_t> Letters(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
    return bytes;
}

TEST(TextDumpTest, RowsCarryThePaintTextsInColumnOrder)
{
    Window w(Letters(20));
    ViewState view;
    view.bytesPerLine = 8;
    const auto lines = Lines(w.Text(view));
    // 20 bytes at 8 per line make rows of 8, 8 and 4.
    ASSERT_EQ(lines.size(), 4u);  // header and three rows
    EXPECT_EQ(lines[0],
              "Address   00 01 02 03 04 05 06 07  Character  DWORD0   DWORD1      0   1   2   3   4   5   6   7");
    // The DWORD cells are little-endian: bytes 41 42 43 44 read as 44434241.
    EXPECT_EQ(lines[1],
              "00401000  41 42 43 44 45 46 47 48  ABCDEFGH   44434241 48474645   65  66  67  68  69  70  71  72");
    // Bytes 16 to 19 are 'Q' to 'T'; a row of four bytes has one DWORD and four decimal cells.
    const auto last = Tokens(lines[3]);
    const std::vector<std::string> expected = {"00401010", "51", "52", "53", "54", "QRST",
                                               "54535251", "81", "82", "83", "84"};
    EXPECT_EQ(last, expected);
}

TEST(TextDumpTest, EveryRowKeepsTheHeadersColumns)
{
    Window w(Letters(64));
    ViewState view;  // B = 16, all columns
    const auto lines = Lines(w.Text(view));
    ASSERT_EQ(lines.size(), 5u);
    // Address, 16 hex cells, the characters and 4 words start where their headings start; the
    // 16 decimal cells end where theirs end.
    const auto starts = TokenStarts(lines[0]);
    const auto ends = TokenEnds(lines[0]);
    // Address, 16 hex cells, the character column as a single token, 4 DWORDs, and 16 decimal
    // cells make 38 tokens.
    ASSERT_EQ(starts.size(), 1u + 16 + 1 + 4 + 16);
    for (std::size_t r = 1; r < lines.size(); ++r) {
        const auto rowStarts = TokenStarts(lines[r]);
        const auto rowEnds = TokenEnds(lines[r]);
        ASSERT_EQ(rowStarts.size(), starts.size()) << lines[r];
        // The first 22 tokens are left-aligned under their headings; the decimal cells that follow
        // are compared by their ends.
        for (std::size_t i = 0; i < 22; ++i) EXPECT_EQ(rowStarts[i], starts[i]) << i << ' ' << lines[r];
        for (std::size_t i = 22; i < starts.size(); ++i) EXPECT_EQ(rowEnds[i], ends[i]) << i << ' ' << lines[r];
    }
}

TEST(TextDumpTest, CharacterColumnIsConvertedToUtf8)
{
    std::vector<std::uint8_t> bytes = Letters(16);
    bytes[2] = 0x82;
    bytes[3] = 0xA0;   // あ
    bytes[9] = 0xB1;   // half-width katakana
    bytes[15] = 0x88;  // a lead byte cut by the line end
    Window w(bytes);
    const auto lines = Lines(w.Text(ViewState{}));
    ASSERT_EQ(lines.size(), 2u);
    // The pair at 2–3 stands in for C and D, the byte at 9 for J, and the cut lead byte at 15
    // shows as '.'.
    EXPECT_NE(lines[1].find("AB\xE3\x81\x82"
                            "EFGHI\xEF\xBD\xB1KLMNO.  "),
              std::string::npos)
        << lines[1];
}

TEST(TextDumpTest, LeadInLineAndPlaceholders)
{
    Window w(Letters(30));
    ViewState view;
    view.shiftBytes = 3;
    view.showChar = false;
    view.showDword = false;
    const auto lines = Lines(w.Text(view, ChangeMarking::None, 12));
    // With a shift of 3, the first row begins 3 bytes before the base, so 30 bytes fill 13, 16 and
    // 1.
    ASSERT_EQ(lines.size(), 4u);  // 13 bytes after the lead-in, 16, then 1
    const auto first = Tokens(lines[1]);
    ASSERT_EQ(first.size(), 1u + 16 + 16);
    // 0x00401000 − 3 = 0x400FFD, printed in 12 digits.
    EXPECT_EQ(first[0], "000000400FFD");
    EXPECT_EQ(first[1], "??");
    EXPECT_EQ(first[3], "??");
    EXPECT_EQ(first[4], "41");
    // Tokens 1–3 are hex placeholders and 17–19 decimal ones, so the first real byte, 'A', is
    // token 4 in hex and token 20 in decimal.
    EXPECT_EQ(first[17], "???");
    EXPECT_EQ(first[20], "65");
    // The second row starts at 0x400FFD + 16 = 0x40100D.
    EXPECT_EQ(Tokens(lines[2])[0], "00000040100D");
}

TEST(TextDumpTest, ChangedBytesAreMarkedWithAStarOrInRed)
{
    const std::vector<std::uint8_t> bytes = Letters(16);
    std::vector<std::uint8_t> previous = bytes;
    previous[5] = 0;
    Window w(bytes);
    w.Previous(previous);
    ViewState view;

    const auto marked = Tokens(Lines(w.Text(view, ChangeMarking::Marker))[1]);
    std::vector<std::string> starred;
    for (const auto& t : marked)
        if (t.back() == '*') starred.push_back(t);
    // Byte 5 ('F', 0x46) changed, so its hex cell, the DWORD holding bytes 4–7 and its decimal
    // cell are starred.
    const std::vector<std::string> expected = {"46*", "48474645*", "70*"};
    EXPECT_EQ(starred, expected);

    const std::string red = Lines(w.Text(view, ChangeMarking::Colour))[1];
    EXPECT_NE(red.find("\x1b[31m46\x1b[0m"), std::string::npos);
    // The red span takes in the decimal cell's padding space as well.
    EXPECT_NE(red.find("\x1b[31m 70\x1b[0m"), std::string::npos);
    EXPECT_EQ(red.find('*'), std::string::npos);

    const std::string plain = w.Text(view, ChangeMarking::None);
    EXPECT_EQ(plain.find('*'), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
}

TEST(TextDumpTest, LargeWindowIsPrintedWhole)
{
    // More rows than one paint slice.
    std::vector<std::uint8_t> bytes(16 * 5000 + 3);
    // Each byte holds its row index truncated to 8 bits, so row r shows Hex2(r − 1).
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 16);
    Window w(bytes);
    ViewState view;
    view.showChar = view.showDword = view.showDecimal = false;
    const auto lines = Lines(w.Text(view));
    // 16 × 5000 + 3 bytes make 5000 full rows and one of 3 bytes.
    ASSERT_EQ(lines.size(), 1u + 5001);
    EXPECT_EQ(Tokens(lines[0])[0], "Address");
    // The header appears only once, not again for each slice.
    EXPECT_EQ(lines[1].find("Address"), std::string::npos);
    // The first and last full rows, and the rows either side of row 4096.
    for (std::size_t r : {1u, 4096u, 4097u, 5000u}) {
        const auto tokens = Tokens(lines[r]);
        char address[16];
        // Row 4097 begins at 0x00401000 + 16 × 4096 = 0x00411000.
        std::snprintf(address, sizeof address, "%08zX", 0x00401000 + 16 * (r - 1));
        EXPECT_EQ(tokens[0], address) << r;
        EXPECT_EQ(tokens[1], Hex2(static_cast<unsigned>(r - 1))) << r;
    }
    EXPECT_EQ(Tokens(lines.back()).size(), 1u + 3);
}

// --- the command, against the fixture ---------------------------------------------------------

class DumpCommandTest : public ::testing::Test {
protected:
    // Every command test needs the fixture running; its error is shown if it is not.
    void SetUp() override { ASSERT_TRUE(fixture_.Ready()) << fixture_.Error(); }
    std::string Pid() const { return std::to_string(fixture_.Pid()); }
    // The command prints 12-digit addresses, so expected addresses are formatted the same way.
    static std::string Hex(Address a) { return FormatDumpAddress(a, 12); }

    FixtureProcess fixture_;
};

TEST_F(DumpCommandTest, PrintsTheWholeRegionFromItsStart)
{
    const auto& layout = fixture_.Layout();
    // An address inside the region shows the region from its start.
    const auto result = RunProgram(kCliPath, {"dump", Pid(), "0x" + Hex(layout.rw + 100)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    const auto lines = Lines(result.out);
    // One header line, then one row per 16 bytes, rounded up.
    ASSERT_EQ(lines.size(), 1 + (layout.rwSize + 15) / 16);
    EXPECT_EQ(Tokens(lines[0])[0], "Address");
    // The first row, an inner one, and the last full row.
    for (std::size_t r : {std::size_t{0}, std::size_t{7}, static_cast<std::size_t>(layout.rwSize / 16 - 1)}) {
        const auto tokens = Tokens(lines[1 + r]);
        ASSERT_GE(tokens.size(), 17u) << lines[1 + r];
        EXPECT_EQ(tokens[0], Hex(layout.rw + 16 * r));
        for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(tokens[1 + k], Hex2(fixture::ReadWriteByte(16 * r + k))) << r;
    }
}

TEST_F(DumpCommandTest, OptionsShapeTheRows)
{
    const auto& layout = fixture_.Layout();
    const auto result = RunProgram(
        kCliPath, {"dump", Pid(), Hex(layout.ro), "--bytes-per-line", "8", "--shift=3", "--columns", "dec,hex"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    // The 3 lead-in bytes count toward the rows: (roSize + 3) / 8, rounded up.
    ASSERT_EQ(lines.size(), 1 + (layout.roSize + 3 + 7) / 8);
    const auto header = Tokens(lines[0]);
    ASSERT_EQ(header.size(), 1u + 8 + 8);  // no Character, no DWORD
    const auto first = Tokens(lines[1]);
    ASSERT_EQ(first.size(), 1u + 8 + 8);
    EXPECT_EQ(first[0], Hex(layout.ro - 3));
    EXPECT_EQ(first[1], "??");
    EXPECT_EQ(first[4], Hex2(fixture::ReadOnlyByte(0)));
    // Tokens 9–11 are decimal placeholders, so the first real decimal, token 12, is byte 0.
    EXPECT_EQ(first[9], "???");
    EXPECT_EQ(first[12], std::to_string(fixture::ReadOnlyByte(0)));
    // The second row begins 5 bytes into the region, because the first row holds 8 − 3 of its
    // bytes.
    EXPECT_EQ(Tokens(lines[2])[1], Hex2(fixture::ReadOnlyByte(5)));
}

TEST_F(DumpCommandTest, PreviousFileMarksTheBytesThatChangedSince)
{
    const auto& layout = fixture_.Layout();
    const Address from = layout.rw + 16;
    // The bytes that read prints from rw + 16 become the previous file, so file offset 0 matches
    // rw + 16.
    const auto saved = RunProgram(kCliPath, {"read", Pid(), Hex(from)});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    char path[] = "/tmp/kx_dump_previous_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, saved.out.data(), saved.out.size()), static_cast<ssize_t>(saved.out.size()));
    ASSERT_EQ(::close(fd), 0);

    ASSERT_TRUE(fixture_.Set(layout.rw + 20, static_cast<std::uint8_t>(~fixture::ReadWriteByte(20))));
    // Byte 2 lies before where the previous bytes start, so it has nothing to compare against and
    // must not be starred.
    ASSERT_TRUE(fixture_.Set(layout.rw + 2, static_cast<std::uint8_t>(~fixture::ReadWriteByte(2))));  // before the file

    const auto result = RunProgram(kCliPath, {"dump", Pid(), Hex(from), "--previous", path});
    ::unlink(path);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> starred;
    for (const auto& line : lines)
        for (const auto& t : Tokens(line))
            if (t.back() == '*') starred.push_back(t);
    const std::uint8_t now = static_cast<std::uint8_t>(~fixture::ReadWriteByte(20));
    // Only byte 20 counts: its hex cell, its DWORD and its decimal cell.
    ASSERT_EQ(starred.size(), 3u) << result.out.substr(0, 600);
    EXPECT_EQ(starred[0], Hex2(now) + "*");
    EXPECT_EQ(starred[2], std::to_string(now) + "*");
    // lines[2] is the row at rw + 16, and its token 5 is the hex cell of rw + 20.
    EXPECT_NE(Tokens(lines[2])[5].find('*'), std::string::npos) << lines[2];
}

TEST_F(DumpCommandTest, ColourOnATerminalMarksInRed)
{
    const auto& layout = fixture_.Layout();
    char path[] = "/tmp/kx_dump_previous_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const char zero = 0;  // the region's first byte is 3, so it reads as changed
    ASSERT_EQ(::write(fd, &zero, 1), 1);
    ASSERT_EQ(::close(fd), 0);
    std::ostringstream out;
    std::ostringstream err;
    // Runs in-process with true as the last argument, the terminal case this test names.
    const int status = RunDumpCommand({Pid(), Hex(layout.rw), "--previous", path}, out, err, true);
    ::unlink(path);
    ASSERT_EQ(status, 0) << err.str();
    const auto lines = Lines(out.str());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\x1b[31m" + Hex2(fixture::ReadWriteByte(0)) + "\x1b[0m"), std::string::npos) << lines[1];
    // The second row lies past the one-byte previous file, so it has no colour codes.
    EXPECT_EQ(lines[2].find('\x1b'), std::string::npos);
}

TEST_F(DumpCommandTest, BadArgumentsGiveOneLineAndAFailureStatus)
{
    const auto& layout = fixture_.Layout();
    const std::string rw = Hex(layout.rw);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 is for usage errors and 1 for failures at run time; the shift must stay below the
    // bytes per line (16 at 16 and 8 at 8 are rejected), and widths of 7 and 129 are refused.
    const Case cases[] = {
        {{"dump"}, 2},
        {{"dump", Pid()}, 2},
        {{"dump", Pid(), rw, "extra"}, 2},
        {{"dump", Pid(), rw, "--bytes-per-line", "7"}, 2},
        {{"dump", Pid(), rw, "--bytes-per-line", "129"}, 2},
        {{"dump", Pid(), rw, "--bytes-per-line", "1x"}, 2},
        {{"dump", Pid(), rw, "--shift", "16"}, 2},
        {{"dump", Pid(), rw, "--bytes-per-line", "8", "--shift", "8"}, 2},
        {{"dump", Pid(), rw, "--shift", "-1"}, 2},
        {{"dump", Pid(), rw, "--columns", "hex,foo"}, 2},
        {{"dump", Pid(), rw, "--columns", ""}, 2},
        {{"dump", Pid(), rw, "--colour"}, 2},
        {{"dump", Pid(), rw, "--shift"}, 2},
        {{"dump", "0", rw}, 2},
        {{"dump", "pid", rw}, 2},
        {{"dump", Pid(), "zz"}, 2},
        {{"dump", Pid(), "1"}, 1},                                       // no region there
        {{"dump", Pid(), Hex(layout.none)}, 1},                          // not readable
        {{"dump", "4194305", rw}, 1},                                    // no such process
        {{"dump", Pid(), rw, "--previous", "/nonexistent/kx/file"}, 1},  // cannot open
    };
    for (const auto& t : cases) {
        std::string shown;
        for (const auto& a : t.args) shown += a + ' ';
        const auto result = RunProgram(kCliPath, t.args);
        // Every case must fail with its status, print nothing to standard output, and write
        // exactly one line to standard error.
        EXPECT_EQ(result.exitCode, t.status) << shown << result.err;
        EXPECT_TRUE(result.out.empty()) << shown;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << shown << result.err;
    }
}

}  // namespace
}  // namespace kx
