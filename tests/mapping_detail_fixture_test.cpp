// The kernel's detail of the fixture's mappings as the properties, the tree and map --json show
// it, checked against /proc/PID/smaps read here line by line on its own; and the one-mapping
// read stops at that mapping.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "detail/MappingDetailFeature.h"
#include "detail/MappingDetailSource.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "frame/Properties.h"
#include "platform/ProcMaps.h"
#include "platform/ProcfsProcessServices.h"
#include "platform/Smaps.h"
#include "support/FixtureProcess.h"
#include "support/LoopbackLink.h"
#include "support/RunProgram.h"
#include "support/TestPaths.h"
#include "tree/TreeModel.h"

namespace kx::test {
namespace {

using namespace std::chrono_literals;

// What /proc/PID/smaps says of the mapping that starts at start: the head's fields and the
// figures by key, read without the program's parser.
struct SmapsTruth {
    // False when smaps can't be read or no mapping starts at the given address.
    bool found = false;
    std::string permissions;
    std::string device;
    // Read as hex from the head line, while inode is read as decimal.
    unsigned long long offset = 0;
    unsigned long long inode = 0;
    std::string path;
    // Values of the mapping's "Key: n kB" lines, keyed by name, such as "Rss".
    std::map<std::string, unsigned long long> kib;
};

SmapsTruth ReadTruth(ProcessId pid, Address start)
{
    SmapsTruth truth;
    std::string text;
    // A failed read returns found as false, so callers' ASSERT on found stops the test.
    if (!ReadProcFile(("/proc/" + std::to_string(pid) + "/smaps").c_str(), text)) return truth;
    std::istringstream lines(text);
    std::string line;
    bool inBlock = false;
    while (std::getline(lines, line)) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        unsigned long long offset = 0;
        unsigned long long inode = 0;
        char perms[8] = {};
        char device[16] = {};
        int pathAt = 0;
        // A head line scans at least six fields: range, permissions, hex offset, device, decimal
        // inode. Its first colon, inside the device, also comes after the first space. A "Key:
        // value" line has its colon before any space, so it is not taken as a head. %n doesn't
        // count toward the six.
        const bool head = std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &from, &to, perms, &offset,
                                      device, &inode, &pathAt) >= 6 &&
                          line.find(':') > line.find(' ');
        if (head) {
            // The next head after the wanted block ends it, so later mappings' figures are never
            // read.
            if (inBlock) break;
            // Heads of other mappings are skipped until the wanted start appears.
            if (from != start) continue;
            inBlock = true;
            truth.found = true;
            truth.offset = offset;
            truth.inode = inode;
            truth.permissions = perms;
            truth.device = device;
            // pathAt stays 0 if scanning stopped before %n, and equals the line's length when no
            // path follows. Either way the path is empty.
            truth.path = pathAt > 0 && static_cast<std::size_t>(pathAt) <= line.size() ? line.substr(pathAt) : "";
            continue;
        }
        // Figure lines of mappings other than the wanted one are ignored.
        if (!inBlock) continue;
        char key[64] = {};
        unsigned long long value = 0;
        // A line such as "Rss:   16 kB" stores 16 under "Rss". A line whose value doesn't start
        // with a number, as VmFlags, fails the scan and is skipped.
        if (std::sscanf(line.c_str(), "%63[^:]: %llu kB", key, &value) == 2) truth.kib[key] = value;
    }
    return truth;
}

class MappingDetailFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture.Ready()) << fixture.Error();
        // The mapping is 8 pages long. hasName reports whether the kernel took the name, and a
        // start of 0 counts as no mapping.
        named = fixture.Anon(8, "kx-detail", hasName);
        ASSERT_NE(named, 0u);
    }
    // The label the kernel gives the fixture's anonymous mapping: none where it cannot name one
    // (CONFIG_ANON_VMA_NAME unset).
    [[nodiscard]] std::string Label() const { return hasName ? "[anon:kx-detail]" : ""; }

    // Holds the fixture process's layout that all tests read.
    FixtureProcess fixture;
    Address named = 0;
    bool hasName = false;
};

// The fixture's stack: a pseudo-path every process has.
Address StackOf(ProcessId pid)
{
    std::string text;
    // An unreadable maps file gives 0, which the caller's RegionHolding check then finds no region
    // for.
    if (!ReadProcFile(("/proc/" + std::to_string(pid) + "/maps").c_str(), text)) return 0;
    for (const MapsLine& line : ParseMaps(text)) {
        if (line.path == "[stack]") return line.start;
    }
    return 0;
}

TEST_F(MappingDetailFixture, TheNamedMappingAgreesWithSmaps)
{
    LocalMemorySource source(MakePlatformProcessServices());
    MappingDetail d;
    // 0x2345 lies in the third page of the mapping, yet the answer covers the whole mapping, from
    // named to eight pages on.
    ASSERT_EQ(source.QueryMappingDetail(fixture.Pid(), named + 0x2345, true, d), 1);
    const SmapsTruth truth = ReadTruth(fixture.Pid(), named);
    ASSERT_TRUE(truth.found);
    EXPECT_EQ(d.start, named);
    EXPECT_EQ(d.end, named + 8 * 4096);
    EXPECT_EQ(d.Label(), Label());
    EXPECT_EQ(d.path, truth.path);
    EXPECT_EQ(d.Permissions(), truth.permissions);
    ASSERT_TRUE(d.figures.has_value());
    EXPECT_EQ(d.figures->rss, truth.kib.at("Rss"));
    EXPECT_EQ(d.figures->pss, truth.kib.at("Pss"));
    EXPECT_EQ(d.figures->privateDirty, truth.kib.at("Private_Dirty"));
    EXPECT_EQ(d.figures->sharedDirty, truth.kib.at("Shared_Dirty"));
    EXPECT_EQ(d.figures->swap, truth.kib.at("Swap"));
    // Rss is in KiB, so 16 means four 4 KiB pages are resident.
    EXPECT_EQ(d.figures->rss, 16u) << "four of the eight pages were written";

    // Without figures the kernel's per-mapping query answers alone.
    MappingDetail facts;
    // Passing false for figures leaves them out but keeps the other facts, such as the path.
    ASSERT_EQ(source.QueryMappingDetail(fixture.Pid(), named, false, facts), 1);
    EXPECT_FALSE(facts.figures.has_value());
    EXPECT_EQ(facts.path, d.path);
    MappingDetail gap;
    // No mapping holds 0x1000 in the fixture, so the query answers 0.
    EXPECT_EQ(source.QueryMappingDetail(fixture.Pid(), 0x1000, true, gap), 0) << "nothing is mapped there";
}

TEST_F(MappingDetailFixture, EveryMappedFileAndRegionAgreesWithSmaps)
{
    LocalMemorySource source(MakePlatformProcessServices());
    std::vector<MappingDetail> all;
    ASSERT_EQ(source.ListMappingDetails(fixture.Pid(), true, all), 1);
    ASSERT_FALSE(all.empty());
    const auto& layout = fixture.Layout();
    int checked = 0;
    for (const MappingDetail& d : all) {
        // The fixture's own regions hold still; the stack and the heap may move while we look.
        const bool still = d.start == layout.rw || d.start == layout.ro || d.start == layout.mapped ||
                           d.start == layout.high || d.start == named;
        // Only the fixture's five fixed mappings are compared, since others may change between the
        // list and the smaps read.
        if (!still) continue;
        SCOPED_TRACE(d.path);
        const SmapsTruth truth = ReadTruth(fixture.Pid(), d.start);
        ASSERT_TRUE(truth.found);
        EXPECT_EQ(d.Permissions(), truth.permissions);
        EXPECT_EQ(d.Device(), truth.device);
        EXPECT_EQ(d.offset, truth.offset);
        EXPECT_EQ(d.inode, truth.inode);
        ASSERT_TRUE(d.figures.has_value());
        EXPECT_EQ(d.figures->rss, truth.kib.at("Rss"));
        EXPECT_EQ(d.figures->privateDirty, truth.kib.at("Private_Dirty"));
        ++checked;
    }
    // One check for each of rw, ro, mapped, high and the named mapping, so none of them may be
    // missing from the list.
    EXPECT_EQ(checked, 5);
}

TEST_F(MappingDetailFixture, OneMappingIsReadWithoutTheRestOfTheFile)
{
    std::string whole;
    ASSERT_TRUE(ReadProcFile(("/proc/" + std::to_string(fixture.Pid()) + "/smaps").c_str(), whole));
    // The lowest mapping: its block comes first, so the text after it is never made.
    const Address first = ParseMaps(whole.substr(0, whole.find('\n') + 1)).at(0).start;
    SmapsEntry entry;
    std::size_t read = 0;
    ASSERT_EQ(ReadSmapsEntry(fixture.Pid(), first, entry, &read), SmapsRead::kFound);
    EXPECT_EQ(entry.mapping.start, first);
    EXPECT_GT(read, 0u);
    // ReadSmapsEntry reports through read how many bytes it took. Stopping at the first block must
    // keep that under half the whole file.
    EXPECT_LT(read, whole.size() / 2) << "read " << read << " of " << whole.size();
    // No process is expected to have this id, so the read reports kFailed, not kFound.
    EXPECT_EQ(ReadSmapsEntry(kx::ProcessId{4194305}, first, entry), SmapsRead::kFailed) << "no such process";
}

TEST_F(MappingDetailFixture, ThePropertiesAndTheTreeShowIt)
{
    CKestreluxDoc doc;
    ASSERT_EQ(doc.SelectOrRefreshProcess(fixture.Pid()), 1);
    const RegionEntry* region = doc.CurrentSource().RegionHolding(named);
    ASSERT_NE(region, nullptr);
    // The document's region carries the kernel's label, or none where the kernel couldn't name it.
    EXPECT_EQ(region->label, Label());
    const Address stack = StackOf(fixture.Pid());
    const RegionEntry* stackRegion = doc.CurrentSource().RegionHolding(stack);
    ASSERT_NE(stackRegion, nullptr);
    EXPECT_EQ(stackRegion->label, "[stack]");
    // A bracketed pseudo-path becomes the label, not a mapped file name.
    EXPECT_TRUE(stackRegion->mappedFileName.Empty()) << "a pseudo-path is no file name";

    const PropertyRows rows = CollectPropertyRows(doc, named);
    // The properties list exactly 16 rows for this region.
    ASSERT_EQ(rows.Rows().size(), 16u);
    const SmapsTruth truth = ReadTruth(fixture.Pid(), named);
    std::map<std::string, std::string> byName;
    // Rows are keyed by name for lookup; a later row with the same name would replace an earlier
    // one.
    for (const PropertyRow& row : rows.Rows()) byName[row.name] = row.value;
    EXPECT_EQ(byName["Permissions"], truth.permissions);
    // Figures are shown as the smaps number of kB followed by " KiB".
    EXPECT_EQ(byName["Rss"], std::to_string(truth.kib.at("Rss")) + " KiB");
    EXPECT_EQ(byName["Private_Dirty"], std::to_string(truth.kib.at("Private_Dirty")) + " KiB");
    EXPECT_EQ(byName["Swap"], std::to_string(truth.kib.at("Swap")) + " KiB");
    EXPECT_EQ(byName["MappingFileName"], "");

    const TreeModel tree = BuildMemoryTree(TreeInput::From(doc.CurrentSource()), "fixture");
    for (const RegionEntry* r : {region, stackRegion}) {
        std::string classic;
        FormatRegionLine(*r, classic, doc.CurrentSource().AddressDigits());
        int found = 0;
        for (const TreeNode& node : tree.nodes) {
            if (node.address != r->baseAddress || node.kind != TreeNodeKind::Region) continue;
            ++found;
            // Each region node's text is the classic region line with the label added. Exactly one
            // such node may exist per region.
            EXPECT_EQ(node.text, classic + r->label) << "the classic text, then the label";
        }
        EXPECT_EQ(found, 1);
    }
    EXPECT_NE(tree.nodes.size(), 0u);
}

TEST_F(MappingDetailFixture, APeerServesTheSameAsThisMachine)
{
    LocalMemorySource served(MakePlatformProcessServices());
    // A remote source with no connection of its own; the loopback link carries its requests to the
    // served local source.
    RemoteMemorySource remote(nullptr, {10ms, 500, 500});
    LoopbackOptions options;
    // The server side only answers mapping-detail requests once MappingDetailFeature is added to
    // its dispatch.
    options.addFeatures = [](ServerDispatch& d) { d.AddFeature(std::make_unique<MappingDetailFeature>()); };
    LoopbackLink link(remote, served, options);
    link.Start();
    MappingDetail local;
    MappingDetail far;
    ASSERT_EQ(served.QueryMappingDetail(fixture.Pid(), named, true, local), 1);
    ASSERT_EQ(RemoteMappingDetail(remote, fixture.Pid(), named, true, far), DetailAnswer::kFound);
    // The detail fetched over the link must equal the local one field for field.
    EXPECT_EQ(far, local);
    link.Stop();
}

TEST_F(MappingDetailFixture, MapJsonHasEveryFieldAndTheFigures)
{
    const auto result = RunProgram(kCliPath, {"map", std::to_string(fixture.Pid()), "--json", "--smaps"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const SmapsTruth truth = ReadTruth(fixture.Pid(), named);
    std::istringstream lines(result.out);
    std::string line;
    int modules = 0;
    int regions = 0;
    bool sawNamed = false;
    bool sawModuleAfterRegion = false;
    while (std::getline(lines, line)) {
        // Each output line must be one JSON object; nlohmann throws on a line that isn't.
        const auto object = nlohmann::json::parse(line);
        if (object.at("kind") == "module") {
            ++modules;
            // Set once any module line comes after a region line, which the later check forbids.
            sawModuleAfterRegion = sawModuleAfterRegion || regions > 0;
            for (const char* key : {"handle", "start", "end", "size", "entry_point", "path"})
                EXPECT_TRUE(object.contains(key)) << key;
            continue;
        }
        ASSERT_EQ(object.at("kind"), "region");
        ++regions;
        for (const char* key : {"base", "end", "size", "allocation_base", "allocation_protect", "type", "state",
                                "protect", "mapped_file", "label", "permissions", "offset", "device", "inode",
                                "rss_kib", "pss_kib", "private_dirty_kib", "shared_dirty_kib", "swap_kib"})
            EXPECT_TRUE(object.contains(key)) << key;
        char base[32];
        // The CLI writes base as "0x" and uppercase hex, so the named mapping's start is formatted
        // the same way to find its line.
        std::snprintf(base, sizeof base, "0x%" PRIX64, named);
        if (object.at("base") != base) continue;
        sawNamed = true;
        // Without a kernel name the label is JSON null, not an empty string. An anonymous
        // mapping's mapped_file is always null.
        if (hasName) {
            EXPECT_EQ(object.at("label"), Label());
        } else {
            EXPECT_TRUE(object.at("label").is_null());
        }
        EXPECT_TRUE(object.at("mapped_file").is_null());
        EXPECT_EQ(object.at("permissions"), truth.permissions);
        EXPECT_EQ(object.at("size"), 8 * 4096);
        EXPECT_EQ(object.at("rss_kib"), truth.kib.at("Rss"));
        EXPECT_EQ(object.at("pss_kib"), truth.kib.at("Pss"));
        EXPECT_EQ(object.at("private_dirty_kib"), truth.kib.at("Private_Dirty"));
        EXPECT_EQ(object.at("shared_dirty_kib"), truth.kib.at("Shared_Dirty"));
        EXPECT_EQ(object.at("swap_kib"), truth.kib.at("Swap"));
    }
    EXPECT_GT(modules, 0);
    EXPECT_GT(regions, modules);
    EXPECT_FALSE(sawModuleAfterRegion) << "modules first, then regions";
    EXPECT_TRUE(sawNamed);

    // Without --smaps the figures are left out, not guessed.
    const auto plain = RunProgram(kCliPath, {"map", std::to_string(fixture.Pid()), "--json"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Without --smaps no figure keys appear at all. The labels still do, as the compact "[stack]"
    // label shows.
    EXPECT_EQ(plain.out.find("rss_kib"), std::string::npos);
    EXPECT_NE(plain.out.find("\"label\":\"[stack]\""), std::string::npos);
}

}  // namespace
}  // namespace kx::test
