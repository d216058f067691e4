/*
 * Turns the value scan dock's raw control state into scan requests, enabled flags and the text of
 * list rows and the status line, with no widgets involved. Combo indexes are clamped to valid
 * enumerators, falling back to int32, exact and equal. Typed texts go through the value parsers,
 * and any text that does not parse makes First, Next or WriteValues return nullopt. Enabled
 * derives every control from three facts: whether a scan is running, whether candidates exist and
 * whether a row is selected.
 */
#include "snapshot/ScanPanel.h"

#include <cmath>
#include <cstdlib>

#include "document/Descriptions.h"
#include "ui/StringTable.h"

namespace kx::snapshot {

namespace {

ValueType TypeOf(const ScanInputs& in)
{
    // An index outside 0..kValueTypeCount-1, such as -1 from an empty combo, reads as int32.
    return in.type >= 0 && in.type < kValueTypeCount ? static_cast<ValueType>(in.type) : ValueType::kI32;
}

FirstKind FirstKindOf(const ScanInputs& in)
{
    // kUnknown is the last first kind, so it bounds the range; anything outside reads as exact.
    return in.firstKind >= 0 && in.firstKind <= static_cast<int>(FirstKind::kUnknown) ? static_cast<FirstKind>(in.firstKind)
                                                                                      : FirstKind::kExact;
}

NextKind NextKindOf(const ScanInputs& in)
{
    return in.nextKind >= 0 && in.nextKind < kNextKindCount ? static_cast<NextKind>(in.nextKind) : NextKind::kEqual;
}

// Digits grouped by three, as the list's counts read best.
std::string Grouped(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    // Commas go in from the right every three digits, and at > 0 keeps one off the front: 1234567
    // inserts at 4 and then at 1, giving "1,234,567", while 999 starts at 0 and gets none.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// A tolerance: empty is none; otherwise a finite number not below zero.
std::optional<double> Tolerance(const std::string& text)
{
    // Empty text is a tolerance of zero, not an error.
    if (text.empty()) return 0.0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text must be consumed to its end, so "0.5x", "inf", "nan" and negatives are all refused.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

}  // namespace

ScanControls ScanPanel::Enabled(const ScanInputs& in, bool scanned, bool running, bool rowSelected)
{
    ScanControls c;
    const FirstKind first = FirstKindOf(in);
    // Settings may only change before any candidates exist and while nothing runs.
    c.settings = !running && !scanned;
    // An unknown first scan compares with nothing, so it takes no value.
    c.firstValue = !running && first != FirstKind::kUnknown;
    c.firstHigh = !running && first == FirstKind::kRange;
    // Tolerance applies to float types only and, like the settings, is fixed once candidates
    // exist.
    c.tolerance = !running && !scanned && IsFloat(TypeOf(in));
    c.nextValue = !running && scanned && TakesValue(NextKindOf(in));
    c.first = !running;
    c.next = !running && scanned;
    c.cancel = running;
    c.end = !running && scanned;
    c.write = !running && scanned && rowSelected;
    return c;
}

std::optional<FirstRequest> ScanPanel::First(const ScanInputs& in)
{
    FirstRequest r;
    r.kind = FirstKindOf(in);
    r.settings.type = TypeOf(in);
    r.settings.writableOnly = in.writableOnly;
    r.settings.alignment = in.aligned ? 0 : 1;
    // A malformed tolerance fails the request even for integer types, whose tolerance is then
    // forced to zero.
    const auto tolerance = Tolerance(in.tolerance);
    if (!tolerance) return std::nullopt;
    r.settings.tolerance = IsFloat(r.settings.type) ? *tolerance : 0.0;
    r.comparison.type = r.settings.type;
    r.comparison.tolerance = r.settings.tolerance;
    // Unknown returns early with value and high left at their zero defaults.
    if (r.kind == FirstKind::kUnknown) return r;
    const auto value = ParseValue(r.settings.type, in.value);
    if (!value) return std::nullopt;
    r.comparison.value = *value;
    // Only a range parses its upper end; nothing checks that it lies above the lower one.
    if (r.kind == FirstKind::kRange) {
        const auto high = ParseValue(r.settings.type, in.high);
        if (!high) return std::nullopt;
        r.comparison.high = *high;
    }
    return r;
}

std::optional<NextRequest> ScanPanel::Next(const ScanInputs& in)
{
    NextRequest r;
    r.kind = NextKindOf(in);
    const ValueType type = TypeOf(in);
    r.comparison.type = type;
    // Kinds such as increased or changed compare only with the remembered value, so the nextValue
    // text is ignored.
    if (!TakesValue(r.kind)) return r;
    const bool step = r.kind == NextKind::kIncreasedBy || r.kind == NextKind::kDecreasedBy;
    // Increased by and decreased by parse a non-negative amount that may span the whole type; the
    // other kinds parse a value within the type's range.
    const auto value = step ? ParseAmount(type, in.nextValue) : ParseValue(type, in.nextValue);
    if (!value) return std::nullopt;
    r.comparison.value = *value;
    return r;
}

std::optional<std::vector<std::uint16_t>> ScanPanel::WriteValues(ValueType type, const std::string& text)
{
    const auto value = ParseValue(type, text);
    if (!value) return std::nullopt;
    // Eight bytes hold the widest type; only SizeOf(type) of them are stored and copied out, each
    // widened to one uint16. Example: int16 -2 stores FE FF and yields {254, 255}.
    std::uint8_t bytes[8];
    StoreValue(type, *value, bytes);
    return std::vector<std::uint16_t>(bytes, bytes + SizeOf(type));
}

ScanPanel::RowText ScanPanel::Row(const CandidateRow& row, ValueType type, std::span<const ModuleEntry> modules,
                                  int digits)
{
    RowText text;
    text.address = FormatAddress(row.address, digits);
    text.where = ModuleOffsetText(row.address, modules);
    // An empty now means the address could not be read at this look.
    text.current = row.now ? FormatValue(type, *row.now) : "?";
    text.previous = FormatValue(type, row.stored);
    return text;
}

std::string ScanPanel::Status(std::uint64_t total, std::size_t shown, const ScanReport& report)
{
    // When the list is capped (shown < total) the text carries both counts, %1 the total and %2
    // the rows shown.
    std::string line = shown < total ? Filled(sid::kScanCandidatesShown, {Grouped(total), Grouped(shown)})
                                     : Filled(sid::kScanCandidates, {Grouped(total)});
    if (!report.unreadable.empty()) line += "  " + Filled(sid::kScanUnreadable, {Grouped(report.unreadable.size())});
    if (report.lost != 0) line += "  " + Filled(sid::kScanLost, {Grouped(report.lost)});
    return line;
}

std::string ModuleOffsetText(Address address, std::span<const ModuleEntry> modules)
{
    for (const ModuleEntry& m : modules) {
        // Comparing the difference with size avoids computing start + size, so the test is the
        // half-open range [start, start + size) without overflow.
        if (address < m.start || address - m.start >= m.size) continue;
        const std::string_view path = m.path.View();
        const auto slash = path.rfind('/');
        // Keeps the part after the last '/'; a path without one is used whole.
        std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        return name + "+" + FormatAddress(address - m.start, 1);
    }
    return {};
}

std::string Filled(int stringId, std::initializer_list<std::string> values)
{
    std::string text(StringOrEmpty(stringId));
    // Marks are numbered from %1 in the order of the values; only the first occurrence of each
    // mark is replaced, and a value whose mark is absent is dropped.
    int n = 1;
    for (const std::string& value : values) {
        const std::string mark = "%" + std::to_string(n++);
        if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    }
    return text;
}

}  // namespace kx::snapshot
