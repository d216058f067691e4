/*
 * Scans the current dump image for a byte pattern, or for bytes that differ from the previous
 * image, and scrolls the view to what it finds. SearchDown and SearchUp store the pattern in the
 * ViewState, then call FindForward or FindBackward over the current image. FindChangeUp and
 * FindChangeDown compare the two images with LastDifference and FirstDifference. The scans start
 * from state.topOffset and state.endOffset, and each move goes through MoveTo. FindForward and
 * FindBackward rely on memmem from <string.h>, which is not part of standard C++.
 */
#include "dumpview/DumpSearch.h"

#include <string.h>  // memmem

#include <algorithm>
#include <bit>
#include <cstring>

namespace kx {

namespace {

// Long enough that the per-call cost of memcmp vanishes, short enough that locating the
// difference inside a block rereads it from cache.
constexpr Address kCompareBlock = 16 * 1024;
// Candidate starts per backward search step.
constexpr Address kSearchChunk = 256 * 1024;

// memcpy reads a possibly unaligned word without breaking aliasing rules. The word is in native
// byte order: on a little-endian host p[0] is the lowest 8 bits, which is what the bit counts in
// FirstDifference and LastDifference turn back into byte positions.
[[nodiscard]] std::uint64_t LoadWord(const std::uint8_t* p)
{
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Stores a pattern as the view's, cut to the capacity; returns its length.
std::uint32_t TakePattern(ViewState& state, std::span<const std::uint8_t> bytes)
{
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), kPatternCapacity));
    // bytes may be the view's own pattern.
    if (length != 0) std::memmove(state.pattern.data(), bytes.data(), length);
    // A zero length keeps the old bytes in the array but makes them unused, since every reader
    // goes by patternLength.
    state.patternLength = length;
    return length;
}

[[nodiscard]] ScanResult MoveTo(ViewState& state, Address offset, bool found)
{
    // ScrollToOffset clamps to the scroll range, so the returned offset can lie below the line
    // that actually ends up at the top.
    ScrollToOffset(state, offset);
    return {.moved = true, .found = found, .offset = offset};
}

}  // namespace

std::optional<Address> FindForward(const std::uint8_t* data, Address n, Address from,
                                   std::span<const std::uint8_t> pattern)
{
    const Address length = pattern.size();
    // n < length is tested before n - length is formed, so the subtraction cannot wrap. For
    // example, with n = 10 and L = 4, from may go up to 6. The haystack ends at n, so no match can
    // run past the data.
    if (length == 0 || n < length || from > n - length) return std::nullopt;
    const void* hit = memmem(data + from, n - from, pattern.data(), length);
    if (hit == nullptr) return std::nullopt;
    return static_cast<Address>(static_cast<const std::uint8_t*>(hit) - data);
}

std::optional<Address> FindBackward(const std::uint8_t* data, Address last, std::span<const std::uint8_t> pattern)
{
    const Address length = pattern.size();
    if (length == 0) return std::nullopt;
    // The first match with a start in [from, to).
    auto first = [&](Address from, Address to) -> std::optional<Address> {
        if (from >= to) return std::nullopt;
        // The haystack reaches length - 1 bytes past to, so a match that starts at to - 1 is still
        // whole. For example, from = 0, to = 5 and L = 3 search 7 bytes, which allows starts 0 to
        // 4. The caller's last + L <= n keeps these bytes inside the data.
        const void* hit = memmem(data + from, to - from + length - 1, pattern.data(), length);
        if (hit == nullptr) return std::nullopt;
        return static_cast<Address>(static_cast<const std::uint8_t*>(hit) - data);
    };
    // Chunks from the end, each searched forwards by memmem, so the cost stays linear however
    // often the pattern's bytes occur (zeroed memory, repeated values).
    Address end = last + 1;  // candidates below end
    while (end > 0) {
        // Each chunk holds at most kSearchChunk candidate starts, counted down from end. The last
        // chunk begins at 0.
        const Address begin = end > kSearchChunk ? end - kSearchChunk : 0;
        std::optional<Address> m = first(begin, end);
        if (!m) {
            end = begin;
            continue;
        }
        // The last match of the chunk: halve the part above the known match, upper half first.
        while (*m + 1 < end) {
            // This step bisects the starts above the known match. For example, with m = 10 and end
            // = 20, mid = 15. A hit in [15, 20) raises m; otherwise end becomes 15 and [11, 15) is
            // searched. Because memmem returns the first hit, the loop ends on the highest match
            // below end.
            const Address mid = *m + 1 + (end - *m - 1) / 2;
            if (const std::optional<Address> upper = first(mid, end)) {
                m = upper;
                continue;
            }
            end = mid;
            const std::optional<Address> lower = first(*m + 1, end);
            if (!lower) break;
            m = lower;
        }
        // The highest chunk with any match holds the answer, so lower chunks are never searched.
        return m;
    }
    return std::nullopt;
}

Address FirstDifference(const std::uint8_t* a, const std::uint8_t* b, Address from, Address to)
{
    Address k = from;
    while (k < to) {
        const Address end = k + std::min(kCompareBlock, to - k);
        // One memcmp per block skips equal blocks quickly. The word and byte scans run only inside
        // a block that differs.
        if (std::memcmp(a + k, b + k, end - k) != 0) {
            for (; k + 8 <= end; k += 8) {
                const std::uint64_t diff = LoadWord(a + k) ^ LoadWord(b + k);
                // countr_zero / 8 gives the lowest differing byte of the word. For example, diff =
                // 0xFF00 gives 8 / 8 = byte 1.
                if (diff != 0) return k + static_cast<Address>(std::countr_zero(diff) / 8);
            }
            // This handles the fewer than 8 bytes left at the end of the block.
            for (; k < end; ++k) {
                if (a[k] != b[k]) return k;
            }
        }
        k = end;
    }
    return to;
}

std::optional<Address> LastDifference(const std::uint8_t* a, const std::uint8_t* b, Address to)
{
    Address k = to;
    // The scan walks down in 32-byte strides from to. Any remainder below 32 at the front is left
    // to the byte loop after it.
    while (k >= 32) {
        const Address base = k - 32;
        const std::uint64_t d0 = LoadWord(a + base) ^ LoadWord(b + base);
        const std::uint64_t d1 = LoadWord(a + base + 8) ^ LoadWord(b + base + 8);
        const std::uint64_t d2 = LoadWord(a + base + 16) ^ LoadWord(b + base + 16);
        const std::uint64_t d3 = LoadWord(a + base + 24) ^ LoadWord(b + base + 24);
        if ((d0 | d1 | d2 | d3) != 0) {
            const std::uint64_t words[4] = {d0, d1, d2, d3};
            for (int w = 3; w >= 0; --w) {
                if (words[w] != 0) {
                    // (63 - countl_zero) / 8 gives the highest differing byte. For example,
                    // 0x0000000000FF0000 has 40 leading zeros, and (63 - 40) / 8 = byte 2.
                    return base + static_cast<Address>(8 * w) +
                           static_cast<Address>((63 - std::countl_zero(words[w])) / 8);
                }
            }
        }
        k = base;
    }
    while (k > 0) {
        --k;
        if (a[k] != b[k]) return k;
    }
    return std::nullopt;
}

ScanResult SearchDown(ViewState& state, const DumpContext& context, std::span<const std::uint8_t> bytes)
{
    const std::size_t given = std::min<std::size_t>(bytes.size(), kPatternCapacity);
    // A pattern equal to the stored one is a repeat. In that case the stored pattern is left
    // untouched and the scan continues from endOffset.
    const bool again =
        given > 0 && given == state.patternLength && std::memcmp(bytes.data(), state.pattern.data(), given) == 0;
    Address start = 0;
    if (again) {
        start = state.endOffset;
    } else {
        start = state.topOffset;
        (void)TakePattern(state, bytes);
    }
    const Address length = given;
    const Address n = context.WindowSize();
    // A new pattern is stored before these checks, so it is kept even when nothing is scanned.
    if (state.endOffset == 0 || !context.HasCurrentImage() || n == 0 || length == 0 || n < length) return {};

    const std::span<const std::uint8_t> pattern(state.pattern.data(), given);
    const std::optional<Address> hit = FindForward(context.dump->current.data(), n, start, pattern);
    // With no hit, the view goes past the last possible match start. For example, n = 100, L = 4
    // and start = 30 give 97.
    const Address m = hit ? *hit : std::max(start, n - length + 1);
    // m is 0 only for a hit at offset 0 when the scan started at 0, because n - L + 1 is at least
    // 1. The view is already there, so it is not moved.
    if (m == 0) return {.moved = false, .found = hit.has_value(), .offset = 0};
    return MoveTo(state, m, hit.has_value());
}

ScanResult SearchUp(ViewState& state, const DumpContext& context, std::span<const std::uint8_t> bytes)
{
    const Address length = TakePattern(state, bytes);
    if (state.topOffset == 0 || !context.HasCurrentImage() || length == 0) return {};
    const Address n = context.WindowSize();
    if (n < length) return {};
    const Address top = state.topOffset;
    // Starting L - 1 bytes back lets a match end on the first displayed byte. For example, top =
    // 100 and L = 4 give 97, whose match covers bytes 97 to 100.
    const Address start = top >= length ? top - length + 1 : top;
    // Capping last at n - L keeps FindBackward's precondition last + L <= n.
    const Address last = std::min(start, n - length);
    const std::span<const std::uint8_t> pattern(state.pattern.data(), length);
    const std::optional<Address> hit = FindBackward(context.dump->current.data(), last, pattern);
    if (!hit) return {};
    return MoveTo(state, *hit, true);
}

ScanResult FindChangeUp(ViewState& state, const DumpContext& context)
{
    if (state.topOffset == 0 || !context.HasPreviousImage() || !context.HasCurrentImage()) return {};
    const DumpBuffer& dump = *context.dump;
    // Bytes outside either image are never changed.
    const Address limit = std::min({state.topOffset, dump.current.length(), dump.previous.length()});
    const std::optional<Address> hit = LastDifference(dump.current.data(), dump.previous.data(), limit);
    if (!hit) return {};
    return MoveTo(state, *hit, true);
}

ScanResult FindChangeDown(ViewState& state, const DumpContext& context)
{
    const Address n = context.WindowSize();
    if (state.endOffset == 0 || !context.HasPreviousImage() || !context.HasCurrentImage() || n == 0) return {};
    const DumpBuffer& dump = *context.dump;
    const Address limit = std::min(n, dump.previous.length());
    Address k = state.endOffset;
    if (k < limit) {
        const Address hit = FirstDifference(dump.current.data(), dump.previous.data(), k, limit);
        if (hit < limit) return MoveTo(state, hit, true);
    }
    // With no change found, the view goes to at least n, which ScrollToOffset clamps to the last
    // page.
    return MoveTo(state, std::max(k, n), false);
}

}  // namespace kx
