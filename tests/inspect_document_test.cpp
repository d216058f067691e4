// What the live view and the inspector need of the document: a count of the window's reads, so
// bytes kept beside the images are known to be stale, and no link marker drawn for a wait on a
// worker's thread.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "document/KestreluxDoc.h"
#include "support/FakeProcessServices.h"

namespace kx {
namespace {

constexpr ProcessId kPid = 4242;

// The counters are atomic because a report might reach them from the spawned thread; they are read
// on the main thread after the join.
class CountingObserver final : public LinkObserver {
public:
    void StepLinkProgress(bool /*done*/) override { ++steps; }
    void OnRemoteWait(bool /*waiting*/) override { ++waits; }
    void OnLinkBroken(std::uint64_t /*link*/) override {}
    std::atomic<int> steps{0};
    std::atomic<int> waits{0};
};

std::unique_ptr<CKestreluxDoc> MakeDoc()
{
    auto services = std::make_unique<test::FakeProcessServices>();
    // Both processes have the same committed region, so switching process reads the same
    // addresses.
    services->AddProcess(kPid, "target").regions = {test::Committed(0x10000, 0x2000)};
    services->AddProcess(kPid + 1, "other").regions = {test::Committed(0x10000, 0x2000)};
    return std::make_unique<CKestreluxDoc>(std::move(services));
}

TEST(InspectDocument, EveryReplacementOfTheWindowsImagesIsCounted)
{
    auto doc = MakeDoc();
    ASSERT_EQ(doc->SelectOrRefreshProcess(kPid), 1);
    struct Step {
        const char* what;
        std::function<void(CKestreluxDoc&)> run;
        bool counts;
    };
    // Each step states whether WindowReads must change: a repeated window or a failed read still
    // counts, while walking the process again or asking for the dump range does not.
    const Step steps[] = {
        {"a new window", [](CKestreluxDoc& d) { (void)d.ReadDumpWindow(0x10000); }, true},
        {"the same window again", [](CKestreluxDoc& d) { (void)d.ReadDumpWindow(0x10000); }, true},
        {"a failed read", [](CKestreluxDoc& d) { (void)d.ReadDumpWindow(0x90000); }, true},
        {"the process walked again", [](CKestreluxDoc& d) { (void)d.SelectOrRefreshProcess(0); }, false},
        {"the address looked at", [](CKestreluxDoc& d) {
             Address low = 0;
             Address high = 0;
             (void)d.GetDumpRange(low, high);
         },
         false},
        {"another process", [](CKestreluxDoc& d) { (void)d.SelectOrRefreshProcess(kPid + 1); }, true},
        {"released", [](CKestreluxDoc& d) { (void)d.ReleaseAll(); }, true},
        {"the remote source taken", [](CKestreluxDoc& d) { d.UseRemoteSource(true); }, true},
    };
    for (const Step& step : steps) {
        // Comparing before and after each step keeps every step's check independent of the ones
        // before it.
        const std::uint64_t before = doc->WindowReads();
        step.run(*doc);
        EXPECT_EQ(doc->WindowReads() != before, step.counts) << step.what;
    }
}

TEST(InspectDocument, AWaitOnAnotherThreadDrawsNoLinkMarker)
{
    auto doc = MakeDoc();
    CountingObserver observer;
    doc->SetLinkObserver(&observer);
    doc->SetLinkStatus(LinkUp);
    // Both reports from a worker thread must reach neither counter, and the join makes sure they
    // have finished before the check.
    std::thread([&] {
        doc->ReportLinkProgress(false);
        doc->ReportLinkProgress(true);
    }).join();
    EXPECT_EQ(observer.steps.load(), 0);
    EXPECT_EQ(observer.waits.load(), 0);
    doc->ReportLinkProgress(false);
    doc->ReportLinkProgress(true);
    // The same pair on the test's own thread gives two steps and two waits.
    EXPECT_EQ(observer.steps.load(), 2);
    EXPECT_EQ(observer.waits.load(), 2);
    // The observer is destroyed before the document, so the document is detached from it first to
    // avoid holding a dangling pointer.
    doc->SetLinkObserver(nullptr);
}

}  // namespace
}  // namespace kx
