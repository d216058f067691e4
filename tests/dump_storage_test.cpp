/*
 * Tests how the document's dump buffer keeps storage as memory windows are read. The fixture gives
 * a fake process service two processes that each have one small and one large committed region,
 * then selects the first process. Each test reads windows through `ReadDumpWindow` and inspects
 * the current source's buffer through `HeldBytes` and the address of its current image. Reading
 * the same window again keeps two images, and the tests check that this pair follows the window's
 * size. A failed read or a switch to another process leaves nothing held, and repeated reads reuse
 * storage instead of allocating more.
 */
#include <gtest/gtest.h>

#include "document/KestreluxDoc.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

constexpr ProcessId kPid = 4242;
constexpr ProcessId kOtherPid = 4343;
constexpr Address kLarge = 0x1000000;
// 8 << 20 is 0x800000 bytes (8 MiB), far above the small region, so any storage left over from the
// large window is easy to spot.
constexpr Address kLargeSize = 8 << 20;
constexpr Address kSmall = 0x10000;
constexpr Address kSmallSize = 0x1000;

class DumpStorageTest : public ::testing::Test {
protected:
    DumpStorageTest()
    {
        auto services = std::make_unique<test::FakeProcessServices>();
        for (const ProcessId id : {kPid, kOtherPid}) {
            test::AddTarget(*services, id, "target",
                            {test::Committed(kSmall, kSmallSize), test::Committed(kLarge, kLargeSize)});
        }
        doc_ = std::make_unique<CKestreluxDoc>(std::move(services));
        // Every test starts with kPid selected, so the first dump read has no earlier image to
        // compare against.
        EXPECT_EQ(doc_->SelectOrRefreshProcess(kPid), 1);
    }

    const DumpBuffer& Dump() const { return doc_->CurrentSource().dump; }

    std::unique_ptr<CKestreluxDoc> doc_;
};

TEST_F(DumpStorageTest, MovingFromALargeWindowToASmallOneGivesTheLargeStorageBack)
{
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    ASSERT_GE(Dump().HeldBytes(), 2 * kLargeSize) << "a re-read holds both images";

    ASSERT_EQ(doc_->ReadDumpWindow(kSmall), 1);
    // A large image still held here would push the count to at least 0x800000, far over the 0x2000
    // limit.
    EXPECT_LE(Dump().HeldBytes(), 2 * kSmallSize);
    ASSERT_EQ(doc_->ReadDumpWindow(kSmall), 1);
    EXPECT_LE(Dump().HeldBytes(), 2 * kSmallSize);
}

TEST_F(DumpStorageTest, AFailedReadOrAnotherProcessHoldsNoStorage)
{
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    // 0x90000000 lies outside both committed regions, so the read fails and must also drop the two
    // large images held from the reads before.
    EXPECT_EQ(doc_->ReadDumpWindow(0x90000000), 0);
    EXPECT_EQ(Dump().HeldBytes(), 0u);

    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    ASSERT_EQ(doc_->SelectOrRefreshProcess(kOtherPid), 1);
    EXPECT_EQ(Dump().HeldBytes(), 0u);
}

TEST_F(DumpStorageTest, ReReadingTheSameWindowReusesItsStorage)
{
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    const std::uint8_t* first = Dump().current.data();
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    const std::uint8_t* second = Dump().current.data();
    // The buffers alternate between two storages, so the third read lands where the first one did.
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    EXPECT_EQ(Dump().current.data(), first) << "the third read goes into the first read's storage";
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge), 1);
    EXPECT_EQ(Dump().current.data(), second);
    EXPECT_LE(Dump().HeldBytes(), 2 * kLargeSize);

    // A new window of about the same size keeps the spare storage for its own re-read.
    ASSERT_EQ(doc_->ReadDumpWindow(kLarge + 0x1000), 1);
    // The lower bound is 2 * (0x800000 - 0x1000) = 0xFFE000 bytes, so the spare large storage must
    // still be held.
    EXPECT_GE(Dump().HeldBytes(), 2 * (kLargeSize - 0x1000));
}

}  // namespace
}  // namespace kx
