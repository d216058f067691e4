/*
 * Tests the memory rewrite dialog's logic: where its 16-row window sits within the shown image,
 * how row addresses are printed, how typed hex is read and checked, and how keys are sorted.
 * MemoryRewriteLogic keeps one new value per row, where kNoNewValue (0xFFFF in the checks below)
 * means the row is left untouched. WriteRewrite takes such a value array and, through the
 * document, writes the low byte of each entered row into the selected process. The write tests run
 * against a fake process, whose write log and failure list show what was written.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "document/KestreluxDoc.h"
#include "frame/MemoryRewrite.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

struct PlaceCase {
    const char* name;
    Address selectedAddress;
    Address selectedOffset;
    Address imageLength;
    std::optional<RewriteWindow> expected;
};

class PlaceRowsTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceRowsTest, RowsStayInsideTheImage)
{
    const PlaceCase& c = GetParam();
    EXPECT_EQ(PlaceRewriteRows(c.selectedAddress, c.selectedOffset, c.imageLength), c.expected);
}

// The window starts at the selected byte unless fewer than 16 bytes of the image remain from
// there; then it moves back so its last row is the image's last byte. For example, offset 0xFF1 in
// a 0x1000-byte image moves to 0xFF0. A 10-byte image gives 10 rows from offset 0. Address 0, an
// empty image or an offset at or past the end gives no window.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceRowsTest,
    ::testing::Values(
        PlaceCase{"SelectedByteIsRowZero", 0x10010, 0x10, 0x1000, RewriteWindow{0x10010, 0x10, 16}},
        PlaceCase{"SixteenthLastByteStaysRowZero", 0x10FF0, 0xFF0, 0x1000, RewriteWindow{0x10FF0, 0xFF0, 16}},
        PlaceCase{"FifteenthLastByteMovesBackOne", 0x10FF1, 0xFF1, 0x1000, RewriteWindow{0x10FF0, 0xFF0, 16}},
        PlaceCase{"LastByteMovesBackFifteen", 0x10FFF, 0xFFF, 0x1000, RewriteWindow{0x10FF0, 0xFF0, 16}},
        PlaceCase{"ShortImageShowsOneRowPerByte", 0x10009, 9, 10, RewriteWindow{0x10000, 0, 10}},
        PlaceCase{"NoSelectedByte", 0, 0, 0x1000, std::nullopt}, PlaceCase{"NoImageBytes", 0x10000, 0, 0, std::nullopt},
        PlaceCase{"SelectionPastTheImage", 0x11000, 0x1000, 0x1000, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

struct AddressCase {
    Address address;
    int digits;
    const char* text;
};

TEST(RewriteLabelTest, AddressesAreGroupsOfFourDigits)
{
    // Eight digits give two groups and twelve give three, zero-padded in uppercase, so 0x10000 at
    // twelve digits reads "0000:0001:0000".
    for (const AddressCase& c :
         {AddressCase{0x0040100F, 8, "0040:100F"}, AddressCase{0xFFFFFFFF, 8, "FFFF:FFFF"},
          AddressCase{0x7FFF12345678, 12, "7FFF:1234:5678"}, AddressCase{0x10000, 12, "0000:0001:0000"}}) {
        EXPECT_EQ(FormatRewriteAddress(c.address, c.digits), c.text) << c.text;
    }
}

struct ParseCase {
    const char* text;
    std::uint16_t value;
};

TEST(RewriteParseTest, ReadsTheEditAsShortHex)
{
    // ParseHexShort is lenient. It skips leading whitespace, accepts a 0x prefix and one sign, and
    // stops at the first non-hex character ("1G2" gives 1). It keeps only 16 bits, so 0x12345
    // gives 0x2345 and "-1" wraps to 0xFFFF. Text it cannot read gives 0.
    for (const ParseCase& c :
         {ParseCase{"", 0}, ParseCase{"zz", 0}, ParseCase{"7", 7}, ParseCase{" \t1f", 0x1F}, ParseCase{"1FF", 0x1FF},
          ParseCase{"FFFF", 0xFFFF}, ParseCase{"12345", 0x2345}, ParseCase{"1G2", 1}, ParseCase{"0x2A", 0x2A},
          ParseCase{"0xZ", 0}, ParseCase{"-1", 0xFFFF}, ParseCase{"+A", 0xA}, ParseCase{"--1", 0}, ParseCase{"- 1", 0},
          ParseCase{"FFFFFFFFFFFFFFFFF", 0xFFFF}}) {
        EXPECT_EQ(ParseHexShort(c.text), c.value) << '"' << c.text << '"';
    }
}

struct KeyCase {
    RewriteKey key;
    int focusedRow;
    RewriteKeyAction action;
};

TEST(RewriteKeyTest, EscapeNeverClosesAndEnterOnlyEntersInAnEdit)
{
    // A focused row of -1 means no edit has focus. Escape is swallowed either way, so it never
    // closes the dialog, and Enter commits a row only when one is focused.
    for (const KeyCase& c : {KeyCase{RewriteKey::Escape, 3, RewriteKeyAction::Swallow},
                             KeyCase{RewriteKey::Escape, -1, RewriteKeyAction::Swallow},
                             KeyCase{RewriteKey::Enter, 0, RewriteKeyAction::EnterRow},
                             KeyCase{RewriteKey::Enter, 15, RewriteKeyAction::EnterRow},
                             KeyCase{RewriteKey::Enter, -1, RewriteKeyAction::Swallow},
                             KeyCase{RewriteKey::Other, 2, RewriteKeyAction::Pass}}) {
        EXPECT_EQ(ClassifyRewriteKey(c.key, c.focusedRow), c.action)
            << static_cast<int>(c.key) << " row " << c.focusedRow;
    }
}

std::array<std::uint8_t, 16> Bytes()
{
    std::array<std::uint8_t, 16> bytes{};
    // Byte i holds 0xA0 + i, so each row's original byte shows which row it is.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    return bytes;
}

TEST(RewriteLogicTest, OkStaysDisabledUntilAnEnterAndLabelsShowTheEnteredValue)
{
    const auto bytes = Bytes();
    // The dialog covers 16 rows from 0x0040FFF8 with eight-digit labels. Row 8 reaches 0x00410000,
    // which tests the carry between digit groups.
    MemoryRewriteLogic logic(0x0040FFF8, bytes, 8);
    EXPECT_FALSE(logic.OkEnabled());
    EXPECT_EQ(logic.LabelText(0), "0040:FFF8 A0");
    EXPECT_EQ(logic.LabelText(8), "0041:0000 A8");  // the row addresses carry into the high half
    for (const std::uint16_t v : logic.NewValues()) EXPECT_EQ(v, kNoNewValue);

    // An entered value appears after "->" as at least two uppercase hex digits, so 0 shows as "00"
    // and 0x1FF as "1FF".
    EXPECT_EQ(logic.Enter(1, " 0 "), RewriteEntry::Accepted);
    EXPECT_TRUE(logic.OkEnabled());
    EXPECT_EQ(logic.LabelText(1), "0040:FFF9 A1 -> 00");
    EXPECT_EQ(logic.Enter(2, "1ff"), RewriteEntry::Accepted);
    EXPECT_EQ(logic.LabelText(2), "0040:FFFA A2 -> 1FF");
    EXPECT_EQ(logic.Enter(2, "3c"), RewriteEntry::Accepted);  // the last value wins
    EXPECT_EQ(logic.LabelText(2), "0040:FFFA A2 -> 3C");
    EXPECT_EQ(logic.Enter(3, "FFFF"), RewriteEntry::Accepted);  // counts as not entered but shows what was typed
    EXPECT_EQ(logic.LabelText(3), "0040:FFFB A3 -> FFFF");

    // Row 0 was never entered, row 1 holds 0, row 2 holds its last entry 0x3C, and row 3 holds
    // 0xFFFF, which equals kNoNewValue.
    const std::array<std::uint16_t, 16> expected{0xFFFF, 0,      0x3C,   0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(logic.NewValues(), expected);
}

struct CheckCase {
    const char* text;
    RewriteEntry entry;
};

TEST(RewriteParseTest, OnlyAHexadecimalNumberIsTakenForARow)
{
    // CheckRewriteText is stricter than ParseHexShort. Surrounding blanks and a 0x prefix with
    // digits are allowed, but signs, inner spaces, stray letters and a bare 0x are refused. Blank
    // text counts as Empty, not Invalid.
    for (const CheckCase& c :
         {CheckCase{"", RewriteEntry::Empty}, CheckCase{" \t", RewriteEntry::Empty}, CheckCase{"ZZ", RewriteEntry::Invalid},
          CheckCase{"1G", RewriteEntry::Invalid}, CheckCase{"-1", RewriteEntry::Invalid},
          CheckCase{"+A", RewriteEntry::Invalid}, CheckCase{"0x", RewriteEntry::Invalid},
          CheckCase{"1 2", RewriteEntry::Invalid}, CheckCase{"7", RewriteEntry::Accepted},
          CheckCase{" 1f ", RewriteEntry::Accepted}, CheckCase{"0x2A", RewriteEntry::Accepted},
          CheckCase{"FFFF", RewriteEntry::Accepted}}) {
        EXPECT_EQ(CheckRewriteText(c.text), c.entry) << '"' << c.text << '"';
    }
}

TEST(RewriteLogicTest, AnInvalidOrEmptyRowIsRefusedAndNothingIsWrittenForIt)
{
    const auto bytes = Bytes();
    for (const CheckCase& c : {CheckCase{"ZZ", RewriteEntry::Invalid}, CheckCase{"", RewriteEntry::Empty}}) {
        MemoryRewriteLogic logic(0x00400000, bytes, 8);
        // A refused entry changes neither the label nor the stored value, and OK stays disabled.
        EXPECT_EQ(logic.Enter(4, c.text), c.entry);
        EXPECT_FALSE(logic.OkEnabled()) << '"' << c.text << '"';
        EXPECT_EQ(logic.LabelText(4), "0040:0004 A4");
        EXPECT_EQ(logic.NewValues()[4], kNoNewValue) << "the row is left alone, never written as 00";

        // A refused row after an accepted one keeps the accepted value of that row.
        EXPECT_EQ(logic.Enter(4, "5A"), RewriteEntry::Accepted);
        EXPECT_EQ(logic.Enter(4, c.text), c.entry);
        EXPECT_EQ(logic.NewValues()[4], 0x5A);
    }
}

TEST(RewriteLogicTest, TwelveDigitLabelsAndRowsBeyondAShortImage)
{
    const std::vector<std::uint8_t> bytes{0x11, 0x22, 0x33};
    // Only three bytes, so only three rows. 0x7FFFFFFFFFFE + 2 carries across all three groups
    // into 8000:0000:0000.
    MemoryRewriteLogic logic(0x7FFFFFFFFFFE, bytes, 12);
    EXPECT_EQ(logic.Rows(), 3);
    EXPECT_EQ(logic.LabelText(0), "7FFF:FFFF:FFFE 11");
    EXPECT_EQ(logic.LabelText(2), "8000:0000:0000 33");
    (void)logic.Enter(3, "5");  // no such row: nothing changes
    EXPECT_FALSE(logic.OkEnabled());
    // The value array still has 16 slots, so slot 3 exists but stays kNoNewValue after the
    // out-of-range entry.
    EXPECT_EQ(logic.NewValues()[3], kNoNewValue);
}

class RewriteWriteTest : public ::testing::Test {
protected:
    static constexpr ProcessId kPid = 4242;
    static constexpr Address kBase = 0x10000;

    // A fake process with one committed 0x2000-byte region at kBase and one module is selected in
    // the document. The document takes ownership of the services, so fake_ is only valid while
    // doc_ lives.
    RewriteWriteTest()
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        fake_ = services.get();
        auto& process = fake_->AddProcess(kPid, "target");
        process.regions = {test::Committed(kBase, 0x2000)};
        test::FakeModule exe;
        exe.handle = exe.start = 0x400000;
        exe.size = 0x1000;
        exe.path = "/bin/target";
        process.modules = {exe};
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        EXPECT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    }

    // Turns (address, value) pairs into the fake's write-log entries for kPid, in the order given.
    std::vector<test::FakeWrite> Writes(std::initializer_list<std::pair<Address, std::uint8_t>> writes) const
    {
        std::vector<test::FakeWrite> log;
        for (const auto& [address, value] : writes) log.push_back({kPid, address, value});
        return log;
    }

    test::FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<CKestreluxDoc> doc_;
};

TEST_F(RewriteWriteTest, WritesTheLowByteOfEachEnteredRowOnly)
{
    std::array<std::uint16_t, 16> values{};
    values.fill(kNoNewValue);
    // Only the low byte of 0x1FF is written (0xFF). Row 5's 0 is a real value, unlike kNoNewValue,
    // so it is written as 0x00. Rows map to kBase + 0x10 + index.
    values[0] = 0x1FF;
    values[5] = 0;
    const RewriteResult result = WriteRewrite(*doc_, kBase + 0x10, values);
    EXPECT_EQ(result.result, 1);
    EXPECT_EQ(fake_->WriteLog(), Writes({{kBase + 0x10, 0xFF}, {kBase + 0x15, 0x00}}));
}

TEST_F(RewriteWriteTest, NothingEnteredWritesNothingAndSucceeds)
{
    std::array<std::uint16_t, 16> values{};
    values.fill(kNoNewValue);
    EXPECT_EQ(WriteRewrite(*doc_, kBase, values).result, 1);
    EXPECT_TRUE(fake_->WriteLog().empty());
}

TEST_F(RewriteWriteTest, AnEarlyRowThatFailsIsReportedThoughTheLastSucceeds)
{
    // The write to kBase + 3 fails. The result reports that failure even though later rows,
    // including the last, succeed; the failed write is absent from the log, leaving the other 15.
    fake_->Find(kPid)->writeFailures = {kBase + 3};
    std::array<std::uint16_t, 16> values{};
    values.fill(0x5A);
    const RewriteResult result = WriteRewrite(*doc_, kBase, values);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.failedRows, 1);
    EXPECT_EQ(result.firstFailed, kBase + 3);
    // The other confirmed rows are still written.
    EXPECT_EQ(fake_->WriteLog().size(), 15u);
}

}  // namespace
}  // namespace kx
