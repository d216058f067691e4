/*
 * Checks that CollectPropertyRows turns one memory region of the selected process into eight
 * labelled rows of hex text, and that PropertyRows drops rows past its capacity. Each region test
 * builds a document over fake process services holding two committed regions and one module,
 * selects the fake process, then asks for the rows at an address. The fake source's address bits
 * set the digit count: 32 bits give eight hex digits, 48 give twelve. Only a region's base address
 * yields rows.
 */
#include "frame/Properties.h"

#include <gtest/gtest.h>

#include "document/KestreluxDoc.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

constexpr ProcessId kPid = 4242;

// A plain committed region at 0x10000 and a read-only mapped region at 0x20000 whose file path
// holds a space; selection must return 1, checked with EXPECT so the document is still returned on
// failure.
std::unique_ptr<CKestreluxDoc> DocWithRegions(int addressBits)
{
    auto services = std::make_unique<test::FakeProcessServices>();
    services->addressBits = addressBits;
    auto& process = services->AddProcess(kPid, "target");
    test::FakeRegion mapped = test::Committed(0x20000, 0x3000, region::kReadOnly, region::kTypeMapped);
    mapped.allocationProtect = region::kReadOnly;
    process.regions = {test::Committed(0x10000, 0x1000), mapped};
    process.mappedNames[0x20000] = "/tmp/data file";
    test::FakeModule exe;
    exe.handle = exe.start = 0x400000;
    exe.size = 0x1000;
    exe.path = "/bin/target";
    process.modules = {exe};
    auto doc = std::make_unique<CKestreluxDoc>(std::move(services));
    EXPECT_EQ(doc->SelectOrRefreshProcess(kPid), 1);
    return doc;
}

TEST(PropertiesTest, RegionGivesItsEightRowsInOrder)
{
    const auto doc = DocWithRegions(32);
    const PropertyRows rows = CollectPropertyRows(*doc, 0x20000);
    // RegionSize shows hex then decimal in parentheses: 0x3000 is 12288.
    const std::vector<PropertyRow> expected{{"BaseAddress", "00020000"},
                                            {"AllocationBase", "00020000"},
                                            {"AllocationProtect", "00000002"},
                                            {"RegionSize", "00003000(12288)"},
                                            {"State", "00001000"},
                                            {"Protect", "00000002"},
                                            {"Type", "00040000"},
                                            {"MappingFileName", "/tmp/data file"}};
    EXPECT_EQ(rows.Rows(), expected);
}

TEST(PropertiesTest, TwelveDigitSourceWidensTheAddressesAndAnUnmappedRegionHasAnEmptyName)
{
    const auto doc = DocWithRegions(48);
    const PropertyRows rows = CollectPropertyRows(*doc, 0x10000);
    ASSERT_EQ(rows.Rows().size(), 8u);
    EXPECT_EQ(rows.Rows()[0], (PropertyRow{"BaseAddress", "000000010000"}));
    EXPECT_EQ(rows.Rows()[7], (PropertyRow{"MappingFileName", ""}));
}

TEST(PropertiesTest, GoneOrUnknownAddressGivesAnEmptyList)
{
    const auto doc = DocWithRegions(32);
    // 0x10001 lies inside the first region but is not its base, so it gives no rows either.
    for (const Address address : {kNoAddress, Address{0}, Address{0x10001}}) {
        EXPECT_TRUE(CollectPropertyRows(*doc, address).Rows().empty()) << address;
    }
}

TEST(PropertiesTest, RowsBeyondTheCapacityAreIgnored)
{
    PropertyRows rows;
    rows.SetCapacity(2);
    // AddRow returns 1 even for a row dropped past the capacity, so its result cannot tell a kept
    // row from a dropped one.
    EXPECT_EQ(rows.AddRow("a", "1"), 1);
    EXPECT_EQ(rows.AddRow("b", "2"), 1);
    EXPECT_EQ(rows.AddRow("c", "3"), 1);
    EXPECT_EQ(rows.Rows(), (std::vector<PropertyRow>{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace kx
