#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "memory/LocalMemorySource.h"
#include "memory/MemorySource.h"
#include "memory/ProcessServices.h"

namespace kx {

enum LinkStatus : std::int32_t { LinkDown = 0, LinkUp = 1, LinkConnecting = 2 };

// The state of what the user is viewing: the sources, which one is current, the dump window's
// address and the link status. Every pane and command reaches process data through it.
class CKestreluxDoc {
public:
    explicit CKestreluxDoc(std::unique_ptr<ProcessServices> services = MakePlatformProcessServices());
    CKestreluxDoc(const CKestreluxDoc&) = delete;
    CKestreluxDoc& operator=(const CKestreluxDoc&) = delete;
    ~CKestreluxDoc();

    [[nodiscard]] MemorySource& CurrentSource() { return *currentSource_; }
    [[nodiscard]] const MemorySource& CurrentSource() const { return *currentSource_; }
    [[nodiscard]] LocalMemorySource& LocalSource() { return localSource_; }
    [[nodiscard]] Address DumpAddress() const { return dumpAddress_; }

    int ReleaseAll();
    [[nodiscard]] int SelectOrRefreshProcess(ProcessId id);
    [[nodiscard]] std::uint32_t RefreshProcessList();
    [[nodiscard]] int ReadDumpWindow(Address address);
    [[nodiscard]] int GetDumpRange(Address& low, Address& high) const;
    // values[i] == 0xFFFF leaves address + i alone; any other value writes its low byte.
    [[nodiscard]] int WriteValues(Address address, std::span<const std::uint16_t> values);

    [[nodiscard]] int GetModuleLine(Address address, std::string& text) const;
    [[nodiscard]] int GetRegionLine(Address address, std::string& text) const;
    [[nodiscard]] int GetPropertyRow(Address address, int row, std::string& name, std::string& value) const;

    [[nodiscard]] bool IsLocalSource() const { return currentSource_ == &localSource_; }
    [[nodiscard]] bool IsSourceUsable() const { return IsLocalSource() || linkStatus_.load() == LinkUp; }
    [[nodiscard]] LinkStatus GetLinkStatus() const { return linkStatus_.load(); }
    void SetLinkStatus(LinkStatus status) { linkStatus_.store(status); }
    // The NetworkStatus pane's text (code page 932 is not used here: texts are UTF-8).
    [[nodiscard]] std::string LinkStatusText() const;

    static constexpr std::uint32_t kMaxWriteValues = 100;

private:
    // No window: both images empty and the dump address back to the no-address mark.
    void ForgetDumpWindow();

    LocalMemorySource localSource_;
    MemorySource* currentSource_;
    Address dumpAddress_ = kNoAddress;
    std::atomic<LinkStatus> linkStatus_{LinkDown};
    std::string hostText_;
};

}  // namespace kx
