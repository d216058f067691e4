#pragma once

// Shared set-up of the snapshot and value-scan tests: a folder of their own that goes away with
// them, a fake process with the kinds of regions a snapshot meets, and files read back whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "memory/JobControl.h"
#include "memory/LocalMemorySource.h"
#include "snapshot/SnapshotWriter.h"
#include "snapshot/ValueScan.h"
#include "tests/support/FakeProcessServices.h"

namespace kx::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-snap-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names in the folder, hidden ones too.
    [[nodiscard]] std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
        return names;
    }

private:
    std::string path_;
};

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The fake process most snapshot tests use (block size 4 KiB, so a few pages make many blocks):
inline constexpr ProcessId kSnapPid = 42;
inline constexpr Address kSnapRw = 0x10000;          // read-write, 3.5 blocks
inline constexpr Address kSnapRwSize = 0x3800;
inline constexpr Address kSnapRo = 0x20000;          // read-only, 1 block
inline constexpr Address kSnapRoSize = 0x1000;
inline constexpr Address kSnapNoAccess = 0x30000;    // no access: never saved
inline constexpr Address kSnapNoAccessSize = 0x4000;
inline constexpr Address kSnapBroken = 0x40000;      // a read fails from its third block on
inline constexpr Address kSnapBrokenSize = 0x4000;
inline constexpr Address kSnapHigh = 0x7F0000000000;  // above 4 GiB, 2 blocks
inline constexpr Address kSnapHighSize = 0x2000;
inline constexpr std::uint32_t kSnapBlock = 0x1000;

// A local source over a fake machine holding that process, walked.
struct SnapshotMachine {
    FakeProcessServices* fake = nullptr;  // owned by source
    std::unique_ptr<LocalMemorySource> source;

    SnapshotMachine()
    {
        auto services = std::make_unique<FakeProcessServices>();
        fake = services.get();
        FakeProcess& p = AddTarget(*fake, kSnapPid, "target",
                                   {Committed(kSnapRw, kSnapRwSize), Committed(kSnapRo, kSnapRoSize, region::kReadOnly),
                                    Committed(kSnapNoAccess, kSnapNoAccessSize, region::kNoAccess), Committed(kSnapBroken, kSnapBrokenSize),
                                    Committed(kSnapHigh, kSnapHighSize)});
        p.readFailures.push_back({kSnapBroken + 2 * kSnapBlock, kSnapBroken + 2 * kSnapBlock + 1});
        source = std::make_unique<LocalMemorySource>(std::move(services));
        static_cast<void>(source->SelectProcess(kSnapPid));
    }

    [[nodiscard]] snapshot::SnapshotPlan Plan() const
    {
        snapshot::SnapshotPlan plan;
        plan.header.processId = kSnapPid;
        plan.header.processName.Set("target");
        plan.header.time = 1700000000;
        plan.header.blockSize = kSnapBlock;
        plan.regions = source->regions;
        plan.modules = source->modules;
        return plan;
    }

    // Writes a snapshot of the process as it is now.
    snapshot::SnapshotWriteResult Write(const std::string& path) const { return Write(path, Plan()); }
    snapshot::SnapshotWriteResult Write(const std::string& path, const snapshot::SnapshotPlan& plan) const
    {
        auto reader = source->OpenRangeReader();
        JobControl job;
        return snapshot::WriteSnapshot(path, plan, *reader, job);
    }

    // Scripts the bytes of a region of the fake (the rest of it keeps reading as FakeByteAt).
    void SetBytes(Address address, const std::vector<std::uint8_t>& bytes)
    {
        FakeProcess* p = fake->Find(kSnapPid);
        for (FakeRegion& r : p->regions) {
            if (address < r.base || address >= r.End()) continue;
            const Address offset = address - r.base;
            while (r.bytes.size() < offset + bytes.size()) r.bytes.push_back(FakeByteAt(r.base + r.bytes.size()));
            std::copy(bytes.begin(), bytes.end(), r.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    }
};

inline constexpr ProcessId kScanPid = 7;
inline constexpr Address kScanA = 0x10000;  // read-write
inline constexpr Address kScanASize = 0x4000;
inline constexpr Address kScanB = 0x20000;  // read-only
inline constexpr Address kScanBSize = 0x1000;
inline constexpr Address kScanC = 0x100000;  // read-write, a window and a page
inline constexpr Address kScanCSize = snapshot::kScanWindow + 0x1000;
inline constexpr std::int32_t kScanValue = 1234;

// A fake process for value scans: zeros, with int32 values kScanValue at known places in a
// read-write region, a read-only one and one of a window and a page.
class ScanMachine {
public:
    // wrap may put the fake behind services of the test's own (it must keep the fake alive).
    using Wrap = std::function<std::unique_ptr<ProcessServices>(std::unique_ptr<FakeProcessServices>)>;
    explicit ScanMachine(const Wrap& wrap = {})
    {
        auto owned = std::make_unique<FakeProcessServices>();
        fake_ = owned.get();
        FakeRegion a = Committed(kScanA, kScanASize);
        FakeRegion b = Committed(kScanB, kScanBSize, region::kReadOnly);
        FakeRegion c = Committed(kScanC, kScanCSize);
        for (FakeRegion* r : {&a, &b, &c}) r->bytes.assign(r->size, 0);
        AddTarget(*fake_, kScanPid, "target", {a, b, c});
        std::unique_ptr<ProcessServices> services;
        if (wrap) {
            services = wrap(std::move(owned));
        } else {
            services = std::move(owned);
        }
        source_ = std::make_unique<LocalMemorySource>(std::move(services));
        static_cast<void>(source_->SelectProcess(kScanPid));
        for (const Address at : {kScanA + 0x10, kScanA + 0x2000, kScanA + kScanASize - 4, kScanB + 0x100, kScanC + snapshot::kScanWindow - 4, kScanC + snapshot::kScanWindow}) {
            Put(at, kScanValue);
        }
    }

    template <typename T>
    void Put(Address address, T value)
    {
        for (FakeRegion& r : fake_->Find(kScanPid)->regions) {
            if (address >= r.base && address + sizeof value <= r.End()) std::memcpy(&r.bytes[address - r.base], &value, sizeof value);
        }
    }
    void FailReads(Address start, Address end) { fake_->Find(kScanPid)->readFailures.push_back({start, end}); }
    [[nodiscard]] std::unique_ptr<RangeReader> Reader() const { return source_->OpenRangeReader(); }
    [[nodiscard]] const std::vector<RegionEntry>& Regions() const { return source_->regions; }
    [[nodiscard]] LocalMemorySource& Source() const { return *source_; }
    [[nodiscard]] FakeProcessServices& Fake() const { return *fake_; }

private:
    FakeProcessServices* fake_ = nullptr;
    std::unique_ptr<LocalMemorySource> source_;
};

}  // namespace kx::test
