/*
 * Formats modules and memory regions as the classic view's text lines and property rows, with
 * addresses zero-padded to the source's digit count. A range prints as its start, its last address
 * and its size. Region lines add a type word, a word for each protection bit set and the bracketed
 * mapped file name. The pseudo-path label is appended separately by AppendRegionLabel.
 */
#include "document/Descriptions.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace kx {

namespace {

std::string Hex(std::uint64_t value, int digits)
{
    char buffer[24];
    // The width only pads and never truncates, so a wider value prints in full. A negative return
    // yields an empty string rather than a bad length.
    const int n = std::snprintf(buffer, sizeof buffer, "%0*" PRIX64, digits, value);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The last address of a range, wrapping within the address width as the classic 32-bit
// arithmetic did (a size of 0 at start 0 ends at all F's).
Address RangeEnd(Address start, Address size, int digits)
{
    // mask keeps the low 4 × digits bits, and 16 or more digits keep all 64, avoiding a shift by
    // the full width. For example, at 8 digits, start 0xFFFFF000 with size 0x2000 gives
    // 0x100000FFF, which is masked to 0x00000FFF.
    const Address mask = digits >= 16 ? ~Address{0} : (Address{1} << (4 * digits)) - 1;
    Address end = start + size - 1;
    // A start already wider than the digits is left unmasked, so its end prints in full too.
    if (start <= mask) end &= mask;
    return end;
}

void AppendRange(std::string& text, Address start, Address size, int digits)
{
    text += FormatAddress(start, digits);
    text += '-';
    text += FormatAddress(RangeEnd(start, size, digits), digits);
    text += " (";
    // The size always uses eight digits, whatever the address width.
    text += Hex(size, 8);
    text += ") ";
}

struct ProtectWord {
    std::uint32_t bit;
    const char* word;
};

// Checked in this order, each word is added when its bit is set in protect, so a value with
// several bits set gets several words.
constexpr std::array<ProtectWord, 10> kProtectWords{{
    {region::kReadOnly, "ReadOnly "},
    {region::kReadWrite, "ReadWrite "},
    {region::kWriteCopy, "WriteCopy "},
    {region::kExecute, "Execute "},
    {region::kExecuteRead, "ExecuteRead "},
    {region::kExecuteReadWrite, "ExecuteReadWrite "},
    {region::kExecuteWriteCopy, "WriteCopy "},
    {region::kGuard, "Guard "},
    {region::kNoAccess, "NoAccess "},
    {region::kNoCache, "NoCache "},
}};

const char* TypeWord(std::uint32_t type)
{
    switch (type) {
        case region::kTypePrivate:
            return "Private ";
        case region::kTypeMapped:
            // Every type word is eight characters, so the protection words that follow line up.
            return "Mapped  ";
        case region::kTypeImage:
            return "Image   ";
        default:
            return "------- ";
    }
}

}  // namespace

std::string FormatAddress(Address value, int digits)
{
    return Hex(value, digits);
}

void FormatModuleLine(const ModuleEntry& module, std::string& text, int digits)
{
    text.clear();
    AppendRange(text, module.start, module.size, digits);
    text += module.path.View();
}

void FormatRegionLine(const RegionEntry& entry, std::string& text, int digits)
{
    text.clear();
    AppendRange(text, entry.baseAddress, entry.size, digits);
    text += TypeWord(entry.type);
    for (const auto& [bit, word] : kProtectWords) {
        if ((entry.protect & bit) != 0) text += word;
    }
    if (!entry.mappedFileName.Empty()) {
        text += "[MappedFile:";
        text += entry.mappedFileName.View();
        text += ']';
    }
}

void AppendRegionLabel(const RegionEntry& region, std::string& text)
{
    if (region.label.empty()) return;
    // A blank is added only when the text does not already end with one, so the label never
    // follows two blanks.
    if (!text.empty() && text.back() != ' ') text += ' ';
    text += region.label;
}

// Rows outside 0 to 7 return false and leave name and value untouched.
bool FormatPropertyRow(const RegionEntry& entry, int row, std::string& name, std::string& value, int digits)
{
    switch (row) {
        case 0:
            name = "BaseAddress";
            value = FormatAddress(entry.baseAddress, digits);
            return true;
        case 1:
            name = "AllocationBase";
            value = FormatAddress(entry.allocationBase, digits);
            return true;
        case 2:
            name = "AllocationProtect";
            value = Hex(entry.allocationProtect, 8);
            return true;
        case 3:
            // Unsigned: a size of 2 GiB or more must not read as a negative number.
            name = "RegionSize";
            // Hex then decimal, so a size of 0x1000 shows as 00001000(4096).
            value = Hex(entry.size, 8) + "(" + std::to_string(entry.size) + ")";
            return true;
        case 4:
            name = "State";
            value = Hex(entry.state, 8);
            return true;
        case 5:
            name = "Protect";
            value = Hex(entry.protect, 8);
            return true;
        case 6:
            name = "Type";
            value = Hex(entry.type, 8);
            return true;
        case 7:
            name = "MappingFileName";
            value = entry.mappedFileName.Str();
            return true;
        default:
            return false;
    }
}

}  // namespace kx
