/*
 * Plans which window bytes a live tick reads, checks the typed interval, spaces the ticks, and
 * decides whether a tick reads, pauses or idles. Apply folds a finished read into the dump: it
 * updates the change ages, moves the replaced bytes into the previous image and writes the new
 * bytes into the current one. It also builds the previous image in kPreviousStep pieces, one piece
 * per read.
 */
#include "inspect/LiveView.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kx {

LiveRange PlanLiveRead(const ViewState& view, Address windowLength)
{
    // Clamping both ends to the window keeps a view drawn for a longer window inside the bytes
    // that exist.
    const Address top = std::min(view.topOffset, windowLength);
    const Address end = std::min(view.endOffset, windowLength);
    const Address b = std::max<std::uint32_t>(view.bytesPerLine, 1);
    if (end <= top) return {};
    // Rounds up to whole rows: with 16 bytes per line, top 0 and end 40 give 3 rows.
    const Address drawnRows = (end - top + b - 1) / b;
    const Address screenRows = view.visibleLines > 0 ? static_cast<Address>(view.visibleLines) : drawnRows;
    // Half a screen on each side, in whole rows. For example, 30 visible lines at 16 bytes give 15
    // * 16 = 240 bytes, so top 1000 and end 1480 read 760 to 1720 in a long enough window.
    const Address margin = screenRows / 2 * b;
    LiveRange range;
    range.start = top > margin ? top - margin : 0;
    range.length = std::min(windowLength, end + margin) - range.start;
    return range;
}

std::optional<std::chrono::milliseconds> ParseLiveInterval(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Text left empty after trimming, or followed by anything but digits, is refused. A number
    // beyond long long fails in from_chars. A negative number parses and is then refused by the
    // range check.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const std::chrono::milliseconds interval{value};
    if (interval < kLiveMinInterval || interval > kLiveMaxInterval) return std::nullopt;
    return interval;
}

std::chrono::milliseconds NextTickDelay(std::chrono::milliseconds interval, std::chrono::steady_clock::duration lastRead,
                                        bool wholeRegionReads)
{
    using std::chrono::milliseconds;
    const auto read = std::chrono::duration_cast<milliseconds>(lastRead);
    // An interval of 1000 ms after a 300 ms read leaves 700 ms; a read longer than the interval
    // leaves 0.
    milliseconds delay = interval > read ? interval - read : milliseconds{0};
    // With whole-region reads, a 300 ms read forces at least 1200 ms, even when the interval is
    // 250 ms.
    if (wholeRegionReads) delay = std::max(delay, std::chrono::ceil<milliseconds>(lastRead * kWholeRegionDuty));
    return delay;
}

TickAction DecideTick(const LiveConditions& c)
{
    if (!c.on || !c.windowHeld || !c.sourceUsable) return TickAction::Idle;
    // The Idle checks come first, so a view that is off stays Idle even while a dialog is open.
    if (c.dialogOpen || c.minimised || c.remoteWait || c.readRunning) return TickAction::Pause;
    return TickAction::Read;
}

LiveStop StopAfterRead(bool readOk, bool processAlive)
{
    if (readOk) return LiveStop::None;
    return processAlive ? LiveStop::RegionGone : LiveStop::ProcessEnded;
}

bool LiveView::Apply(DumpBuffer& dump, Address start, std::span<const std::uint8_t> bytes)
{
    DumpImage& current = dump.current;
    const Address n = current.length();
    // The check is written as n - start rather than start + size, so a huge size cannot wrap past
    // the test.
    if (!current.Owns() || start > n || bytes.size() > n - start) return false;
    DumpImage& previous = dump.previous;
    if (!previous.Owns() || previous.allocatedSize() < n) {
        // The change commands compare with the read before: the window's first read is it.
        if (!previous.Allocate(n)) return false;
    }
    // previous.length() marks how far the copy of the current image has come so far.
    const Address built = std::min(previous.length(), n);
    if (built < n) {
        const Address step = std::min(kPreviousStep, n - built);
        std::memcpy(previous.mutableData() + built, current.data() + built, step);
        previous.SetLength(built + step);
    }
    std::uint8_t* now = current.mutableData() + start;
    // The ages compare the current bytes with the new ones, so this must run before either image
    // is overwritten.
    lastChanged_ = ages_.Apply(start, {now, bytes.size()}, bytes, &dump);
    // Only where the copy has come: beyond it the copy brings the newer bytes itself.
    const Address kept = std::min(previous.length(), start + bytes.size());
    if (kept > start) std::memcpy(previous.mutableData() + start, now, kept - start);
    // This comes last because both the age update and the copy into previous read the old bytes.
    std::memcpy(now, bytes.data(), bytes.size());
    return true;
}

}  // namespace kx
