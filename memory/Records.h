#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Every target address, size and offset is 64-bit in memory; the 32-bit byte layouts of the
// classic peers are produced by the wire codecs, never by copying these structs.
using Address = std::uint64_t;
using ProcessId = std::uint32_t;

inline constexpr std::size_t kNameFieldSize = 260;
inline constexpr std::uint32_t kMaxProcesses = 1000;
inline constexpr std::uint32_t kMaxModules = 1000;
inline constexpr std::uint32_t kMaxRegions = 2000;
inline constexpr Address kNoAddress = 0xFFFFFFFF;  // no dump address yet; a gone region

// A fixed 260-byte NUL-terminated text field; longer texts are cut at 259 bytes.
class NameField {
public:
    NameField() { bytes_.fill('\0'); }
    explicit NameField(std::string_view text) : NameField() { Set(text); }

    void Set(std::string_view text)
    {
        bytes_.fill('\0');
        const std::size_t n = text.size() < kNameFieldSize - 1 ? text.size() : kNameFieldSize - 1;
        text.copy(bytes_.data(), n);
    }
    [[nodiscard]] std::string_view View() const
    {
        std::size_t n = 0;
        while (n < kNameFieldSize && bytes_[n] != '\0') ++n;
        return {bytes_.data(), n};
    }
    [[nodiscard]] std::string Str() const { return std::string(View()); }
    [[nodiscard]] bool Empty() const { return bytes_[0] == '\0'; }
    [[nodiscard]] const char* Data() const { return bytes_.data(); }
    [[nodiscard]] char* MutableData() { return bytes_.data(); }

    friend bool operator==(const NameField& a, const NameField& b) { return a.View() == b.View(); }

private:
    std::array<char, kNameFieldSize> bytes_;
};

struct ProcessEntry {
    ProcessId processId = 0;
    NameField name;
    friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// Memory region types, states and protections, as the classic records carry them.
namespace region {
inline constexpr std::uint32_t kTypePrivate = 0x20000;
inline constexpr std::uint32_t kTypeMapped = 0x40000;
inline constexpr std::uint32_t kTypeImage = 0x1000000;
inline constexpr std::uint32_t kStateCommit = 0x1000;
inline constexpr std::uint32_t kStateReserve = 0x2000;
inline constexpr std::uint32_t kStateFree = 0x10000;
inline constexpr std::uint32_t kNoAccess = 0x01;
inline constexpr std::uint32_t kReadOnly = 0x02;
inline constexpr std::uint32_t kReadWrite = 0x04;
inline constexpr std::uint32_t kWriteCopy = 0x08;
inline constexpr std::uint32_t kExecute = 0x10;
inline constexpr std::uint32_t kExecuteRead = 0x20;
inline constexpr std::uint32_t kExecuteReadWrite = 0x40;
inline constexpr std::uint32_t kExecuteWriteCopy = 0x80;
inline constexpr std::uint32_t kGuard = 0x100;
inline constexpr std::uint32_t kNoCache = 0x200;
}  // namespace region

// Field order is the classic record's order (not the platform query's).
struct RegionEntry {
    Address baseAddress = 0;
    Address allocationBase = 0;
    std::uint32_t type = 0;
    std::uint32_t state = 0;
    std::uint32_t protect = 0;
    std::uint32_t allocationProtect = 0;
    Address size = 0;
    NameField mappedFileName;
    // Not a classic field and on no classic record: the kernel's pseudo-path of the mapping
    // ([heap], [stack], [anon:NAME]...), shown beside the region, never as its file name.
    std::string label;
    friend bool operator==(const RegionEntry&, const RegionEntry&) = default;
};

struct ModuleEntry {
    Address moduleHandle = 0;
    Address start = 0;
    Address size = 0;
    Address entryPoint = 0;
    NameField path;
    friend bool operator==(const ModuleEntry&, const ModuleEntry&) = default;
};

struct WritePair {
    std::uint8_t flag = 0;
    std::uint8_t value = 0;
};
static_assert(sizeof(WritePair) == 2, "a write pair is two bytes on the wire and in memory");

// Hex digits an address text needs: 8 for a 32-bit address space, 12 for x86-64 user space.
[[nodiscard]] constexpr int AddressDigitsForBits(int addressBits)
{
    return addressBits > 32 ? 12 : 8;
}

}  // namespace kx
