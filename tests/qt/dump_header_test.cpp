#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "dumpview/DumpPaint.h"
#include "dumpview/qt/DumpRenderer.h"
#include "ui/qt/Fonts.h"

namespace kx {
namespace {

// In the dump's own font, every header text ends before the next one starts: at every line
// width, with every column shown, with 8 and 12 address digits.
TEST(DumpHeaderTest, NoHeaderTouchesTheNextAtAnyLineWidth)
{
    RegisterFontSubstitutes();
    DumpRenderer renderer(MakeGothicFont(10));
    for (const int digits : {8, 12}) {
        for (std::uint32_t b = 8; b <= 128; ++b) {
            ViewState state;
            state.bytesPerLine = b;
            PaintInputs in;
            in.addressDigits = digits;
            const PaintList list = PaintDump(state, in);
            std::vector<TextOutput> header;
            for (const TextOutput& output : list.outputs) {
                if (output.y == kHeaderY) header.push_back(output);
            }
            std::sort(header.begin(), header.end(), [](const TextOutput& x, const TextOutput& y) { return x.x < y.x; });
            ASSERT_GT(header.size(), 2 * b);
            for (std::size_t i = 1; i < header.size(); ++i) {
                const QRect before = renderer.TextRect(header[i - 1].x, 0, list.Text(header[i - 1]));
                EXPECT_LT(before.right() + 1, header[i].x)
                    << "B=" << b << " digits " << digits << ": \"" << list.Text(header[i - 1]) << "\" touches \""
                    << list.Text(header[i]) << '"';
            }
        }
    }
}

}  // namespace
}  // namespace kx
