/*
 * Builds three byte matchers: fixed bytes, masked bytes, and a float or double range. Each hands
 * out scanners that test one buffer of a region at a time and report hits through the found
 * callback, stopping when it returns false. StartRange and Decided tell how far the buffer is
 * settled, so the next scan resumes there; while more bytes follow, a start counts only once its
 * hit and trailing context fit. Fixed and masked scanners first look for candidate bytes, then
 * test the whole pattern and the alignment; the float scanner steps over aligned starts only.
 */
#include "search/Matcher.h"

#include <string.h>  // memmem

#include <bit>
#include <cstring>
#include <utility>

namespace kx::search {

namespace {

bool Aligned(Address address, std::uint32_t alignment)
{
    // Masking with alignment − 1 holds for a power-of-two alignment: with 4, address 0x1006 gives
    // 0x1006 & 3 = 2, which is not aligned.
    return (address & (alignment - 1)) == 0;
}

// The starts a scan of fixed-length hits may decide: [from, last]. False when there is none yet.
bool StartRange(const ScanInput& in, std::size_t length, std::size_t& last)
{
    // While more bytes follow, a start is decided only if the hit and keepAfter context bytes
    // after it fit. Length 4, keepAfter 16 and size 100 give last = 80, so starts 81 to 96 wait
    // for the next scan. At a region end or a flush, only the hit itself must fit.
    const std::size_t reserve = in.end == ScanEnd::kMore ? length + in.keepAfter : length;
    if (in.size < reserve) return false;
    last = in.size - reserve;
    // Also false when the first undecided start lies past the last decidable one.
    return last >= in.from;
}

// Where the next scan begins once the starts up to `last` (or none) are decided.
std::size_t Decided(const ScanInput& in, bool any, std::size_t last)
{
    // Outside kMore every start is decided. Otherwise the next scan resumes just after `last`, or
    // at `from` again when none could be decided.
    if (in.end != ScanEnd::kMore) return in.size;
    return any ? last + 1 : in.from;
}

class FixedScanner final : public Scanner {
public:
    // Holds a reference to the matcher's bytes, so the matcher must outlive every scanner it
    // makes.
    FixedScanner(const std::vector<std::uint8_t>& bytes, std::uint32_t alignment) : bytes_(bytes), alignment_(alignment)
    {
    }

    ScanResult Scan(const ScanInput& in, const HitFound& found) override
    {
        const std::size_t length = bytes_.size();
        std::size_t last = 0;
        const bool any = StartRange(in, length, last);
        ScanResult result;
        result.decided = Decided(in, any, last);
        if (!any) return result;
        const std::size_t end = last + length;  // the bytes a hit starting at `last` reaches
        std::size_t p = in.from;
        while (p <= last) {
            // The haystack stops at `end`, so memmem only finds hits that start at or before
            // `last`.
            const void* q = memmem(in.bytes + p, end - p, bytes_.data(), length);
            if (q == nullptr) break;
            const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - in.bytes);
            // An unaligned hit is passed over, and the search goes on from the next byte, as it
            // does after a reported one.
            if (Aligned(in.address + offset, alignment_) && !found(offset, length)) {
                result.stopped = true;
                return result;
            }
            p = offset + 1;  // overlapping hits count
        }
        return result;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::uint32_t alignment_;
};

class FixedMatcher final : public Matcher {
public:
    FixedMatcher(std::vector<std::uint8_t> bytes, std::uint32_t alignment) : bytes_(std::move(bytes)), alignment_(alignment)
    {
    }
    [[nodiscard]] MatcherKind Kind() const override { return MatcherKind::kFixed; }
    [[nodiscard]] std::size_t LongestHit() const override { return bytes_.size(); }
    [[nodiscard]] std::unique_ptr<Scanner> NewScanner() const override
    {
        return std::make_unique<FixedScanner>(bytes_, alignment_);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t alignment_;
};

// The position a masked scan looks for first: a fully fixed byte, preferring one that memory
// holds less often than 0x00 and 0xFF; without one, the position with the most fixed bits.
std::size_t AnchorOf(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& mask)
{
    // A score is the count of fixed bits, plus 8 for a fully fixed byte that is neither 0x00 nor
    // 0xFF. Mask 0xFF with value 0x41 scores 16, with value 0x00 scores 8, and mask 0xF0 scores 4.
    // The strict comparison keeps the first of equal scores, and an empty mask yields 0.
    std::size_t best = 0;
    int bestScore = -1;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        int score = std::popcount(mask[i]);
        if (mask[i] == 0xFF && value[i] != 0x00 && value[i] != 0xFF) score += 8;
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

class MaskedScanner final : public Scanner {
public:
    MaskedScanner(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& mask, std::size_t anchor,
                  std::uint32_t alignment)
        : value_(value), mask_(mask), anchor_(anchor), alignment_(alignment)
    {
    }

    ScanResult Scan(const ScanInput& in, const HitFound& found) override
    {
        const std::size_t length = value_.size();
        std::size_t last = 0;
        const bool any = StartRange(in, length, last);
        ScanResult result;
        result.decided = Decided(in, any, last);
        if (!any) return result;
        const std::uint8_t anchorValue = value_[anchor_];
        const std::uint8_t anchorMask = mask_[anchor_];
        std::size_t p = in.from;
        while (p <= last) {
            // The next start whose anchor byte fits.
            const std::uint8_t* at = in.bytes + p + anchor_;
            // Anchor bytes are examined only for starts p to last, since the anchor lies anchor_
            // bytes into each candidate.
            const std::size_t span = last - p + 1;
            if (anchorMask == 0xFF) {
                const void* q = std::memchr(at, anchorValue, span);
                if (q == nullptr) break;
                p += static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - at);
            } else {
                // A partly fixed anchor needs a byte-by-byte test. anchorValue was already masked
                // by the matcher's constructor, so the comparison is exact.
                std::size_t i = 0;
                while (i < span && (at[i] & anchorMask) != anchorValue) ++i;
                if (i == span) break;
                p += i;
            }
            // The whole pattern is checked at the candidate, anchor included, before alignment and
            // the callback.
            if (Matches(in.bytes + p) && Aligned(in.address + p, alignment_) && !found(p, length)) {
                result.stopped = true;
                return result;
            }
            ++p;
        }
        return result;
    }

private:
    [[nodiscard]] bool Matches(const std::uint8_t* bytes) const
    {
        for (std::size_t i = 0; i < value_.size(); ++i) {
            if ((bytes[i] & mask_[i]) != value_[i]) return false;
        }
        return true;
    }

    const std::vector<std::uint8_t>& value_;
    const std::vector<std::uint8_t>& mask_;
    std::size_t anchor_;
    std::uint32_t alignment_;
};

class MaskedMatcher final : public Matcher {
public:
    // anchor_ is declared after value_ and mask_, so AnchorOf sees both moved in. It reads the
    // value only where the mask is 0xFF, so the masking below does not change the choice.
    MaskedMatcher(std::vector<std::uint8_t> value, std::vector<std::uint8_t> mask, std::uint32_t alignment)
        : value_(std::move(value)), mask_(std::move(mask)), anchor_(AnchorOf(value_, mask_)), alignment_(alignment)
    {
        // Clears value bits outside the mask, because Matches compares masked memory with the
        // value: a value of 0x41 under mask 0xF0 would otherwise never match.
        for (std::size_t i = 0; i < value_.size(); ++i) value_[i] &= mask_[i];
    }
    [[nodiscard]] MatcherKind Kind() const override { return MatcherKind::kMasked; }
    [[nodiscard]] std::size_t LongestHit() const override { return value_.size(); }
    [[nodiscard]] std::unique_ptr<Scanner> NewScanner() const override
    {
        return std::make_unique<MaskedScanner>(value_, mask_, anchor_, alignment_);
    }

private:
    std::vector<std::uint8_t> value_;
    std::vector<std::uint8_t> mask_;
    std::size_t anchor_;
    std::uint32_t alignment_;
};

// The overload is picked by the scanner's Bits type.
std::uint32_t Swapped(std::uint32_t v)
{
    return __builtin_bswap32(v);
}
std::uint64_t Swapped(std::uint64_t v)
{
    return __builtin_bswap64(v);
}

template <typename Float, typename Bits>
class FloatScanner final : public Scanner {
public:
    FloatScanner(bool swap, double low, double high, std::uint32_t alignment)
        : swap_(swap), low_(low), high_(high), alignment_(alignment)
    {
    }

    ScanResult Scan(const ScanInput& in, const HitFound& found) override
    {
        constexpr std::size_t kSize = sizeof(Float);
        std::size_t last = 0;
        const bool any = StartRange(in, kSize, last);
        ScanResult result;
        result.decided = Decided(in, any, last);
        if (!any) return result;
        // The first aligned start at or after from.
        const Address misalign = (in.address + in.from) & (alignment_ - 1);
        // Alignment 4 with address + from = 0x1006 gives misalign 2, so the first start is from +
        // 2 and every later one is 4 bytes on.
        std::size_t p = in.from + (misalign == 0 ? 0 : alignment_ - misalign);
        for (; p <= last; p += alignment_) {
            Bits bits;
            std::memcpy(&bits, in.bytes + p, kSize);
            if (swap_) bits = Swapped(bits);
            // A float widens to double exactly, so one inclusive range test serves both sizes.
            const double v = static_cast<double>(std::bit_cast<Float>(bits));
            if (v >= low_ && v <= high_ && !found(p, kSize)) {  // NaN fails both comparisons
                result.stopped = true;
                return result;
            }
        }
        return result;
    }

private:
    bool swap_;
    double low_;
    double high_;
    std::uint32_t alignment_;
};

class FloatMatcher final : public Matcher {
public:
    // Bytes are swapped only when the requested byte order differs from the machine's.
    FloatMatcher(std::size_t size, bool bigEndian, double low, double high, std::uint32_t alignment)
        : size_(size), swap_(bigEndian != (std::endian::native == std::endian::big)), low_(low), high_(high),
          alignment_(alignment)
    {
    }
    [[nodiscard]] MatcherKind Kind() const override { return MatcherKind::kFloat; }
    [[nodiscard]] std::size_t LongestHit() const override { return size_; }
    [[nodiscard]] std::unique_ptr<Scanner> NewScanner() const override
    {
        // A size of four picks float; any other size is read as a double.
        if (size_ == sizeof(float)) return std::make_unique<FloatScanner<float, std::uint32_t>>(swap_, low_, high_, alignment_);
        return std::make_unique<FloatScanner<double, std::uint64_t>>(swap_, low_, high_, alignment_);
    }

private:
    std::size_t size_;
    bool swap_;
    double low_;
    double high_;
    std::uint32_t alignment_;
};

}  // namespace

// Scanners from these matchers refer to the matcher's vectors, so the returned pointer must stay
// alive while any of them scans.
std::shared_ptr<const Matcher> MakeFixedMatcher(std::vector<std::uint8_t> bytes, std::uint32_t alignment)
{
    return std::make_shared<FixedMatcher>(std::move(bytes), alignment);
}

std::shared_ptr<const Matcher> MakeMaskedMatcher(std::vector<std::uint8_t> value, std::vector<std::uint8_t> mask,
                                                 std::uint32_t alignment)
{
    return std::make_shared<MaskedMatcher>(std::move(value), std::move(mask), alignment);
}

std::shared_ptr<const Matcher> MakeFloatMatcher(std::size_t size, bool bigEndian, double low, double high,
                                                std::uint32_t alignment)
{
    return std::make_shared<FloatMatcher>(size, bigEndian, low, high, alignment);
}

}  // namespace kx::search
