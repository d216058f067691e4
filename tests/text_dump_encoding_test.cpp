// The streamed text dump in the other encodings: a character that crosses a row, a piece of the
// read or a batch of rows is shown as if the region had been read whole.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dumpview/CharEncoding.h"
#include "dumpview/TextDump.h"
#include "dumpview/TextDumpStream.h"

namespace kx::test {
namespace {

constexpr std::uint32_t kPerLine = 16;
// Rows written at a time by the stream (its batch), in bytes for 16 bytes per line.
constexpr std::size_t kBatchBytes = 4096 * kPerLine;

std::vector<std::uint8_t> Region()
{
    std::vector<std::uint8_t> bytes(kBatchBytes + 4 * kPerLine);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    const std::uint8_t wide[] = {0xE3, 0x81, 0x82};  // あ
    // Across the first row's end, across the batch's end, and the region's last byte cut off.
    for (const std::size_t at : {std::size_t{14}, kBatchBytes - 1}) std::copy(wide, wide + 3, bytes.begin() + at);
    bytes.back() = 0xE3;
    return bytes;
}

std::string Dump(const std::vector<std::uint8_t>& region, TextEncoding encoding, ChangeMarking marking,
                 std::size_t piece)
{
    ViewState view;
    view.charEncoding = encoding;
    std::ostringstream out;
    TextDumpStream::PreviousBytes same;
    if (marking != ChangeMarking::None) {
        same = [](Address, const std::uint8_t* current, std::size_t count, std::uint8_t* previous) {
            std::copy(current, current + count, previous);
            return count;
        };
    }
    TextDumpStream stream(view, 0x10000, 8, marking, out, same);
    for (std::size_t at = 0; at < region.size(); at += piece) {
        EXPECT_TRUE(stream.Feed(region.data() + at, std::min(piece, region.size() - at)));
    }
    EXPECT_TRUE(stream.Finish());
    return out.str();
}

// The Character column of the row at offset, as the whole region reads it.
std::string Expected(const std::vector<std::uint8_t>& region, TextEncoding encoding, std::size_t offset)
{
    CharLineBytes line;
    line.bytes = region.data() + offset;
    line.count = static_cast<std::uint32_t>(std::min<std::size_t>(kPerLine, region.size() - offset));
    line.before = std::min<std::size_t>(offset, kCharLineContext);
    line.after = std::min<std::size_t>(region.size() - offset - line.count, kCharLineContext);
    line.evenStart = offset % 2 == 0;
    std::string text;
    (void)AppendCharLine(encoding, line, CharLineForm::kTerminal, text);
    return text;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(TextDumpEncoding, PiecesAndBatchesDoNotCutACharacter)
{
    const std::vector<std::uint8_t> region = Region();
    for (const TextEncoding encoding : {TextEncoding::kUtf8, TextEncoding::kUtf16Le}) {
        for (const ChangeMarking marking : {ChangeMarking::None, ChangeMarking::Marker}) {
            SCOPED_TRACE(testing::Message() << TextEncodingName(encoding) << " marking " << static_cast<int>(marking));
            const std::string whole = Dump(region, encoding, marking, region.size());
            const std::vector<std::string> lines = Lines(whole);
            ASSERT_EQ(lines.size(), 1 + region.size() / kPerLine);  // the header, then the rows
            // Rows around each place where a character crosses something.
            for (const std::size_t offset :
                 {std::size_t{0}, std::size_t{16}, kBatchBytes - kPerLine, kBatchBytes, region.size() - kPerLine}) {
                const std::string& row = lines[1 + offset / kPerLine];
                EXPECT_NE(row.find(Expected(region, encoding, offset)), std::string::npos)
                    << "row at " << offset << ": " << row;
            }
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4095}, kBatchBytes + 1})
                EXPECT_EQ(Dump(region, encoding, marking, piece), whole) << "pieces of " << piece;
        }
    }
}

TEST(TextDumpEncoding, TheRowsAroundACrossingCharacter)
{
    const std::vector<std::uint8_t> region = Region();
    EXPECT_EQ(Expected(region, TextEncoding::kUtf8, 0), "abcdefghijklmn\xE3\x81\x82");
    EXPECT_EQ(Expected(region, TextEncoding::kUtf8, 16), " rstuvwxyzabcdef");
    EXPECT_EQ(Expected(region, TextEncoding::kUtf8, region.size() - kPerLine).back(), '.')
        << "a sequence cut by the region's end";
}

}  // namespace
}  // namespace kx::test
