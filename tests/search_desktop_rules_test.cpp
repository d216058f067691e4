// The desktop's search rules without a display: the dialog's enabling and its OK, the scope a
// tree node offers, the list's texts, how a hit shows in the dump, the job that runs a search
// beside the window, and a worker's link waits kept off the window.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "document/KestreluxDoc.h"
#include "dumpview/ViewState.h"
#include "memory/LocalMemorySource.h"
#include "search/ProcessSearchDlg.h"
#include "search/SearchJob.h"
#include "search/SearchResults.h"
#include "support/AllDialogs.h"
#include "search/SearchTexts.h"
#include "tests/support/FakeProcessServices.h"
#include "tree/TreeModel.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;
using namespace kx::search;

// The one process id in this fake; Machine expects SelectProcess to return 1 for it.
constexpr ProcessId kPid = 40;
const std::vector<std::uint8_t> kTag{0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};

// Plants kTag at 0x10100, at 0x11FF8 (the last eight bytes of the 0x2000-byte region) and at
// 0x400010 in the image the module covers; the third region at 0x7F0000000000 gets no bytes and
// bigSize sets its size, so 1 << 40 gives the cancel test a search too long to finish.
std::unique_ptr<LocalMemorySource> Machine(Address bigSize = 0x1000)
{
    auto fake = std::make_unique<FakeProcessServices>();
    FakeProcess& p = fake->AddProcess(kPid, "target");
    FakeRegion data = Committed(0x10000, 0x2000);
    data.bytes.assign(0x2000, 0);
    std::copy(kTag.begin(), kTag.end(), data.bytes.begin() + 0x100);
    std::copy(kTag.begin(), kTag.end(), data.bytes.begin() + 0x1FF8);
    FakeRegion code = Committed(0x400000, 0x1000, region::kExecuteRead, region::kTypeImage);
    code.bytes.assign(0x1000, 0);
    std::copy(kTag.begin(), kTag.end(), code.bytes.begin() + 0x10);
    p.regions = {data, code, Committed(0x7F0000000000, bigSize)};
    FakeModule module;
    module.handle = module.start = 0x400000;
    module.size = 0x1000;
    module.path = "/usr/bin/target";
    p.modules = {module};
    auto source = std::make_unique<LocalMemorySource>(std::move(fake));
    EXPECT_EQ(source->SelectProcess(kPid), 1);
    return source;
}

// Only the pattern text is set; the job test finds the three tags with it and a text of "G" fails
// with a hexadecimal error, so the default kind reads the text as hex bytes.
ProcessSearchRequest Tags()
{
    ProcessSearchRequest r;
    r.pattern.text = "F1 F2 F3 F4 F5 F6 F7 F8";
    return r;
}

TEST(ProcessSearchDialog, TheKindDecidesWhichControlsTakeInput)
{
    // No tree node is offered, so the node-scope radio must stay disabled in every case.
    CProcessSearchDlg dialog(ProcessSearchRequest{}, std::nullopt);
    struct Case {
        PatternKind kind;
        ValueType type;
        std::vector<int> enabled;
        std::vector<int> disabled;
    };
    // Each case lists controls that must and must not take input; the tolerance box is enabled
    // only in the double case, while the int32 value case enables the big-endian box instead.
    const Case cases[] = {
        {PatternKind::kBytes, ValueType::kInt32, {kPsPatternEditId, kPsAlignmentComboId},
         {kPsEncodingComboId, kPsTypeComboId, kPsBigEndianCheckId, kPsToleranceEditId, kPsIgnoreCaseCheckId}},
        {PatternKind::kText, ValueType::kInt32, {kPsEncodingComboId, kPsIgnoreCaseCheckId},
         {kPsTypeComboId, kPsBigEndianCheckId, kPsToleranceEditId}},
        {PatternKind::kValue, ValueType::kInt32, {kPsTypeComboId, kPsBigEndianCheckId},
         {kPsToleranceEditId, kPsEncodingComboId, kPsIgnoreCaseCheckId}},
        {PatternKind::kValue, ValueType::kDouble, {kPsTypeComboId, kPsToleranceEditId}, {kPsEncodingComboId}},
        {PatternKind::kExpression, ValueType::kInt32, {kPsIgnoreCaseCheckId},
         {kPsEncodingComboId, kPsTypeComboId, kPsToleranceEditId}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        dialog.SetKind(c.kind);
        // The type index is set after the kind in every case, so no case inherits the previous
        // case's type.
        dialog.SetTypeIndex(static_cast<int>(c.type));
        for (const int id : c.enabled) EXPECT_TRUE(dialog.Enabled(id)) << id;
        for (const int id : c.disabled) EXPECT_FALSE(dialog.Enabled(id)) << id;
        EXPECT_FALSE(dialog.Enabled(kPsNodeRadioId)) << "no node offered";
    }
}

TEST(ProcessSearchDialog, OkRefusesWhatCannotBeSearchedAndSaysWhere)
{
    struct Case {
        const char* name;
        std::function<void(CProcessSearchDlg&)> fill;
        int messageId;
        int focus;
        std::size_t position;
        const char* detail;
        const char* japaneseDetail;  // the desktop speaks the user's language; PCRE2's own text stays
    };
    // Positions are 0-based while the detail shows them 1-based: in "F1 G2" the G is at index 3
    // and the detail says (4); "a(b" fails at index 3, its end. Messages with no place in the text
    // give position 0 and an empty detail.
    const Case cases[] = {
        {"an empty pattern", [](auto& d) { d.SetText(""); }, kMsgNotEntered.textId, kPsPatternEditId, 0, "", ""},
        {"a bad hex digit", [](auto& d) { d.SetText("F1 G2"); }, kMsgBadPattern.textId, kPsPatternEditId, 3,
         "'G' is no hexadecimal digit (4)", "'G' は 16 進の数字ではありません (4)"},
        {"an expression that does not compile",
         [](auto& d) {
             d.SetKind(PatternKind::kExpression);
             d.SetText("a(b");
         },
         kMsgBadPattern.textId, kPsPatternEditId, 3, "missing closing parenthesis (4)",
         "missing closing parenthesis (4)"},
        {"a hit limit of 0", [](auto& d) { d.SetMaxHitsText("0"); }, kMsgBadMaxHits.textId, kPsMaxHitsEditId, 0, "",
         ""},
        {"a hit limit that is no number", [](auto& d) { d.SetMaxHitsText("1e5"); }, kMsgBadMaxHits.textId,
         kPsMaxHitsEditId, 0, "", ""},
        {"a negative tolerance",
         [](auto& d) {
             d.SetKind(PatternKind::kValue);
             d.SetTypeIndex(static_cast<int>(ValueType::kFloat));
             d.SetText("1.5");
             d.SetToleranceText("-1");
         },
         kMsgBadTolerance.textId, kPsToleranceEditId, 0, "", ""},
    };
    // Every case runs once per language; only the detail changes, and the expression case keeps
    // the regex library's English message in both.
    for (const Language language : {Language::English, Language::Japanese}) {
        const test::ScopedLanguage scoped(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::English ? " in English" : " in Japanese"));
            // Each case starts from a dialog filled with Tags(), so the last check can compare the
            // request with Tags() unchanged.
            CProcessSearchDlg dialog(Tags(), std::nullopt);
            c.fill(dialog);
            const auto outcome = dialog.OnOk();
            ASSERT_TRUE(outcome.message.has_value());
            EXPECT_EQ(outcome.message->textId, c.messageId);
            EXPECT_EQ(outcome.focus, c.focus);
            EXPECT_EQ(outcome.position, c.position);
            EXPECT_EQ(outcome.detail, language == Language::English ? c.detail : c.japaneseDetail);
            EXPECT_EQ(dialog.Request(), Tags()) << "a refused OK leaves the request as it was";
        }
    }
}

TEST(ProcessSearchDialog, OkMakesTheRequestOfWhatTheControlsShow)
{
    // The offered node is a 0x1000-byte range at 0x400000; ticking the node scope makes it the
    // request's scope.
    SearchScope module;
    module.kind = ScopeKind::kRange;
    module.start = 0x400000;
    module.size = 0x1000;
    CProcessSearchDlg dialog(ProcessSearchRequest{}, ScopeNode{"the module", module});
    EXPECT_FALSE(dialog.NodeScope()) << "the last search looked at the whole process";
    // A fresh dialog shows 100000 as the hit limit.
    EXPECT_EQ(dialog.MaxHitsText(), "100000");
    dialog.SetKind(PatternKind::kValue);
    dialog.SetTypeIndex(static_cast<int>(ValueType::kDouble));
    dialog.SetText("2.5");
    dialog.SetBigEndian(true);
    // Alignment index 3 becomes 8 bytes in the request.
    dialog.SetAlignmentIndex(3);
    dialog.SetToleranceText("0.25");
    dialog.SetIgnoreCase(true);  // the number's kind has no case: left out
    dialog.SetNodeScope(true);
    dialog.SetWritableOnly(true);
    dialog.SetMaxHitsText("7");
    // No message means OK accepted the controls and wrote the request.
    ASSERT_FALSE(dialog.OnOk().message.has_value());
    const ProcessSearchRequest& r = dialog.Request();
    EXPECT_EQ(r.pattern.kind, PatternKind::kValue);
    EXPECT_EQ(r.pattern.type, ValueType::kDouble);
    EXPECT_TRUE(r.pattern.bigEndian);
    EXPECT_FALSE(r.pattern.ignoreCase);
    EXPECT_EQ(r.pattern.alignment, 8u);
    EXPECT_EQ(r.pattern.tolerance, std::optional<double>(0.25));
    EXPECT_EQ(r.scope.kind, ScopeKind::kRange);
    EXPECT_EQ(r.scope.start, 0x400000u);
    EXPECT_TRUE(r.scope.writableOnly);
    EXPECT_FALSE(r.scope.executableOnly);
    EXPECT_EQ(r.maxHits, 7u);

    // The next dialog opens with it, the node scope ticked again while a node is offered.
    CProcessSearchDlg again(r, ScopeNode{"another module", module});
    // A request whose scope is a range reopens with the node scope ticked when a node is offered;
    // without a node the box stays unticked and setting it has no effect.
    EXPECT_TRUE(again.NodeScope());
    EXPECT_EQ(again.ToleranceText(), "0.25");
    EXPECT_EQ(again.AlignmentIndex(), 3);
    CProcessSearchDlg noNode(r, std::nullopt);
    EXPECT_FALSE(noNode.NodeScope());
    noNode.SetNodeScope(true);
    EXPECT_FALSE(noNode.NodeScope()) << "no node, no node scope";
}

TEST(ProcessSearchDialog, ATreeNodeOffersItsAddressesAsTheScope)
{
    const auto source = Machine();
    const TreeModel tree = BuildMemoryTree(TreeInput::From(*source), "target");
    std::map<TreeNodeKind, std::optional<ScopeNode>> offered;
    // Keyed by kind, the map keeps the scope of the last node seen of each kind.
    for (const TreeNode& node : tree.nodes) offered[node.kind] = ScopeOfNode(node, *source);
    ASSERT_TRUE(offered.contains(TreeNodeKind::Module) && offered.contains(TreeNodeKind::Group));
    EXPECT_FALSE(offered[TreeNodeKind::Root].has_value()) << "the root is the whole process";
    ASSERT_TRUE(offered[TreeNodeKind::Module].has_value());
    EXPECT_EQ(offered[TreeNodeKind::Module]->scope.kind, ScopeKind::kRange);
    EXPECT_EQ(offered[TreeNodeKind::Module]->scope.start, 0x400000u);
    EXPECT_EQ(offered[TreeNodeKind::Module]->scope.size, 0x1000u);
    ASSERT_TRUE(offered[TreeNodeKind::Group].has_value());
    EXPECT_EQ(offered[TreeNodeKind::Group]->scope.kind, ScopeKind::kOutsideModules);
    // A region node is looked up by its address: 0x10000 gives the data region's size of 0x2000;
    // the same address as a gone region offers no scope.
    TreeNode region;
    region.kind = TreeNodeKind::Region;
    region.address = 0x10000;
    const auto regionScope = ScopeOfNode(region, *source);
    ASSERT_TRUE(regionScope.has_value());
    EXPECT_EQ(regionScope->scope.size, 0x2000u);
    region.kind = TreeNodeKind::GoneRegion;
    EXPECT_FALSE(ScopeOfNode(region, *source).has_value());
}

TEST(SearchResultsList, RowsStatusAndTextsFollowTheSearch)
{
    const auto source = Machine();
    SearchResults results;
    // Start clears the list and marks the search running; the status counts hits from 0.
    results.Start(source->modules, 12);
    EXPECT_TRUE(results.Running());
    EXPECT_EQ(results.StatusText(), Filled(sid::search::kSearching, "0"));
    Hit inModule;
    inModule.address = 0x400010;
    inModule.length = 20;
    inModule.regionBase = 0x400000;
    inModule.contextAddress = 0x400000;
    inModule.context.assign(0x30, 0xAB);
    Hit outside;
    outside.address = 0x10100;
    outside.length = 2;
    outside.regionBase = 0x10000;
    outside.contextAddress = 0x10100;
    outside.context = {0x12, 0x34, 0x56};
    // Rows keep the order in which Add receives hits: row 0 is the hit outside modules, row 1 the
    // one in the module.
    const Hit hits[] = {outside, inModule};
    const UnreadableRegion gone[] = {{0x7F0000000000, 0x1000, 0x7F0000000000}};
    results.Add(hits, gone, source.get());
    results.Progress(25, 100);
    // 25 of 100 is 250 per mille.
    EXPECT_EQ(results.ProgressPermille(), 250);
    ASSERT_EQ(results.Rows(), 2u);
    EXPECT_EQ(results.Cell(0, SearchResults::kAddress), "000000010100");
    EXPECT_EQ(results.Cell(0, SearchResults::kPlace), "000000010000+100");
    // The bytes cell takes length bytes from the context at the hit's address: two bytes, "12 34",
    // and not the third context byte.
    EXPECT_EQ(results.Cell(0, SearchResults::kBytes), "12 34");
    // The offset 0x10 is 0x400010 minus the module start.
    EXPECT_EQ(results.Cell(1, SearchResults::kPlace), "target+10");
    // The module hit is 20 bytes long, but the cell shows 16 of them and then "...".
    EXPECT_EQ(results.Cell(1, SearchResults::kBytes), "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB ...");

    SearchSummary summary;
    summary.hits = 2;
    summary.capped = true;
    summary.unreadable = 1;
    // Finish ends the run and fills progress to 1000 whatever was last reported; the status then
    // joins the hit count, the cap note and the unreadable count.
    results.Finish(summary);
    EXPECT_FALSE(results.Running());
    EXPECT_EQ(results.ProgressPermille(), 1000);
    EXPECT_EQ(results.StatusText(), Filled(sid::search::kHits, "2") + std::string(StringOrEmpty(sid::search::kCapped)) +
                                        Filled(sid::search::kUnreadable, "1"));
    const std::size_t second[] = {1, 7};
    // Row 7 does not exist and yields nothing; only row 1 becomes a line: address, place, two
    // spaces, bytes.
    EXPECT_EQ(results.RowsText(second), "000000400010 target+10  " + results.Cell(1, SearchResults::kBytes) + "\n");
    const std::string list = results.ListText();
    // The list starts with row 0, includes a line for the unreadable region and ends with the
    // status text and a newline.
    EXPECT_EQ(list.find("000000010100 000000010000+100  12 34\n"), 0u);
    EXPECT_NE(list.find(Filled(sid::search::kUnreadableLine, "7F0000000000-7F0000000FFF (00001000) Private ReadWrite")),
              std::string::npos)
        << list;
    EXPECT_EQ(list.substr(list.size() - results.StatusText().size() - 1), results.StatusText() + "\n");

    // A new search starts empty.
    results.Start({}, 12);
    // Starting again with no modules empties the rows and resets progress to 0.
    EXPECT_EQ(results.Rows(), 0u);
    EXPECT_EQ(results.ProgressPermille(), 0);
}

TEST(SearchResultsList, AHitShowsInItsRegionColouredAndAtTheTop)
{
    const auto source = Machine();
    Hit hit;
    hit.address = 0x11FF8;
    hit.length = 8;
    hit.regionBase = 0x10000;
    hit.contextAddress = 0x11FE8;
    hit.context.assign(16, 0);
    hit.context.insert(hit.context.end(), kTag.begin(), kTag.end());
    // The window is the region base 0x10000 and the offset 0x1FF8 = 0x11FF8 - 0x10000; the pattern
    // is the context's bytes from the hit's address, 16 bytes in, since the context starts at
    // 0x11FE8.
    const HitDisplay display = DisplayOf(hit, *source);
    EXPECT_EQ(display.window, 0x10000u);
    EXPECT_EQ(display.offset, 0x1FF8u);
    EXPECT_EQ(display.pattern, kTag);
    // A hit longer than its context gets its bytes from the window once read.
    Hit longer = hit;
    // 300 bytes reach past the context and, from offset 0x1FF8, past the 0x2000-byte window, which
    // has only 8 bytes left there.
    longer.length = 300;
    std::vector<std::uint8_t> window(0x2000, 0x5A);
    EXPECT_EQ(PatternFromWindow(DisplayOf(longer, *source), longer, window), kTag)
        << "the window's end cuts it: the context's bytes stay";
    // At 0x10100 the window holds all 300 bytes after offset 0x100, so the pattern comes from the
    // window's 0x5A bytes.
    longer.address = 0x10100;
    const auto fromWindow = PatternFromWindow(DisplayOf(longer, *source), longer, window);
    EXPECT_EQ(fromWindow, std::vector<std::uint8_t>(kPatternCapacity, 0x5A)) << "at most the view's capacity";

    ViewState state;
    // 0x2000 bytes at 16 a line make 512 lines; lineCount is one more.
    state.lineCount = 0x2000 / 16 + 1;
    state.visibleLines = 10;
    // The selection follows the display, and the pattern length is the eight tag bytes passed in.
    ShowHitInView(state, display, display.pattern);
    EXPECT_EQ(state.patternLength, 8u);
    EXPECT_TRUE(std::equal(kTag.begin(), kTag.end(), state.pattern.begin()));
    EXPECT_EQ(state.selectedAddress, 0x11FF8u);
    EXPECT_EQ(state.selectedOffset, 0x1FF8u);
}

TEST(SearchJobThread, ResultsArriveInOrderAndTheEndComesOnce)
{
    const auto source = Machine();
    // The job runs the prepared search on its own thread; Take returns the news gathered since the
    // previous call.
    SearchJob job(PrepareSearch(*source, Tags()));
    std::vector<Address> addresses;
    std::optional<SearchSummary> finished;
    // Polls up to 1000 times with 5 ms sleeps, about five seconds, before giving up on the end.
    for (int i = 0; i < 1000 && !finished; ++i) {
        SearchJob::News news = job.Take();
        for (const Hit& hit : news.hits) addresses.push_back(hit.address);
        if (news.finished) finished = news.finished;
        if (!finished) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(finished.has_value());
    // Hits arrive in address order: the data region's two tags, then the image's.
    EXPECT_EQ(addresses, (std::vector<Address>{0x10100, 0x11FF8, 0x400010}));
    EXPECT_EQ(finished->hits, 3u);
    EXPECT_FALSE(job.Take().finished.has_value()) << "the end is told once";
}

TEST(SearchJobThread, StoppingOrDroppingTheJobEndsALongSearch)
{
    const auto source = Machine(Address{1} << 40);  // a terabyte to search
    {
        // Cancelling after 20 ms must end the search with a summary marked cancelled.
        SearchJob job(PrepareSearch(*source, Tags()));
        std::this_thread::sleep_for(20ms);
        job.Cancel();
        std::optional<SearchSummary> finished;
        for (int i = 0; i < 1000 && !finished; ++i) {
            finished = job.Take().finished;
            if (!finished) std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(finished->cancelled);
    }
    const auto started = std::chrono::steady_clock::now();
    {
        // This job is never cancelled or polled; leaving the block destroys it, and the clock
        // around the block checks that destruction returns within five seconds rather than after
        // the terabyte search.
        SearchJob dropped(PrepareSearch(*source, Tags()));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the destructor stopped it";
}

TEST(SearchJobThread, APatternThatDoesNotCompileEndsAtOnceWithItsError)
{
    const auto source = Machine();
    ProcessSearchRequest bad;
    bad.pattern.text = "G";
    // "G" is no hex digit, so the job must finish at once with the compile error in its summary.
    SearchJob job(PrepareSearch(*source, bad));
    std::optional<SearchSummary> finished;
    for (int i = 0; i < 1000 && !finished; ++i) {
        finished = job.Take().finished;
        if (!finished) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(finished.has_value());
    EXPECT_NE(finished->error.find("hexadecimal"), std::string::npos);
}

// A link wait on another thread than the document's never reaches the window.
class CountingObserver : public LinkObserver {
public:
    // The counters are atomic because the worker thread below may call in.
    void StepLinkProgress(bool) override { ++steps; }
    void OnRemoteWait(bool) override { ++waits; }
    void OnLinkBroken(std::uint64_t) override {}
    std::atomic<int> steps{0};
    std::atomic<int> waits{0};
};

TEST(SearchWorker, AWorkersLinkWaitLeavesTheWindowAlone)
{
    // The document has no processes; it only has to route link-progress reports.
    CKestreluxDoc doc(std::make_unique<FakeProcessServices>());
    CountingObserver observer;
    doc.SetLinkObserver(&observer);
    // Reports from a thread other than the document's must not reach OnRemoteWait; only waits is
    // checked, not steps.
    std::thread([&doc] {
        doc.ReportLinkProgress(false);
        doc.ReportLinkProgress(true);
    }).join();
    EXPECT_EQ(observer.waits.load(), 0);
    doc.ReportLinkProgress(false);
    EXPECT_EQ(observer.waits.load(), 1) << "the document's own thread still reports";
    // The observer is declared after the document and so destroyed first; clearing it keeps the
    // document from holding a pointer to it.
    doc.SetLinkObserver(nullptr);
}

}  // namespace
}  // namespace kx::test
