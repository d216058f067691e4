#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dumpview/ChangeAges.h"
#include "dumpview/ViewState.h"
#include "memory/DumpBuffer.h"
#include "memory/Records.h"

namespace kx {

// The live view apart from any window: which bytes a tick reads, what a read does to the dump's
// images and ages, when the next tick may come, and when to pause or stop.

inline constexpr std::chrono::milliseconds kLiveMinInterval{250};
inline constexpr std::chrono::milliseconds kLiveMaxInterval{10000};
inline constexpr std::chrono::milliseconds kLiveDefaultInterval{1000};
// A whole-region read (a peer without the ranged read) keeps the link busy at most one part in
// this many: the next tick waits this many times the last read's length after it.
inline constexpr int kWholeRegionDuty = 4;

// Window offsets [start, start + length).
struct LiveRange {
    Address start = 0;
    Address length = 0;
    [[nodiscard]] Address End() const { return start + length; }
    friend bool operator==(const LiveRange&, const LiveRange&) = default;
};

// The rows on screen (as the last paint drew them) plus at most one screen more, half above and
// half below, in whole rows and inside the window. Empty when nothing is drawn.
[[nodiscard]] LiveRange PlanLiveRead(const ViewState& view, Address windowLength);

// The interval the user typed, checked: nullopt outside kLiveMinInterval .. kLiveMaxInterval.
[[nodiscard]] std::optional<std::chrono::milliseconds> ParseLiveInterval(std::string_view text);

// How long after the end of a read the next tick starts: the interval counted from the read's
// start, and for whole-region reads never sooner than kWholeRegionDuty times the read's length.
[[nodiscard]] std::chrono::milliseconds NextTickDelay(std::chrono::milliseconds interval,
                                                      std::chrono::steady_clock::duration lastRead,
                                                      bool wholeRegionReads);

// What the window and the program are doing when a tick comes.
struct LiveConditions {
    bool on = false;
    bool windowHeld = false;    // the dump holds a window that has bytes
    bool sourceUsable = false;  // local, or the link is up
    bool dialogOpen = false;
    bool minimised = false;
    bool remoteWait = false;    // a request of the user's waits for the peer
    bool readRunning = false;   // the last tick's read has not come back yet
};
enum class TickAction : std::uint8_t { Idle, Pause, Read };
// Idle: off, or nothing to read; Pause: try again at the next tick; Read: read now.
[[nodiscard]] TickAction DecideTick(const LiveConditions& conditions);

// Why a live view stops by itself. It stops once: the controller turns it off and says why.
enum class LiveStop : std::uint8_t { None, ProcessEnded, RegionGone };
// After a read: it failed, and whether the process still answers.
[[nodiscard]] LiveStop StopAfterRead(bool readOk, bool processAlive);

// The bytes of the rows read and their ages.
class LiveView {
public:
    static constexpr Address kPreviousStep = Address{1} << 20;

    // One read of the window offsets [start, start + bytes.size()): bytes that differ from the
    // current image become age 1 and every other age grows; the current image's bytes there move
    // into the previous image (so the change commands compare with the read before) and the new
    // bytes take their place. A window without a previous image (a window just opened) gets one:
    // a copy of the current image, made kPreviousStep bytes a read from its start (a window at a
    // time, into memory the copy touches first), so no tick costs more than that whatever the
    // window's size; until the copy has reached them, bytes count as unchanged for the change
    // commands (their ages still show). False, changing
    // nothing, when the images do not hold the range (the window changed meanwhile).
    bool Apply(DumpBuffer& dump, Address start, std::span<const std::uint8_t> bytes);
    // Bytes the last Apply found changed.
    [[nodiscard]] Address LastChanged() const { return lastChanged_; }
    [[nodiscard]] const ChangeAges& Ages() const { return ages_; }
    // A new window, a read the user asked for, the live view turned off: no ages any more.
    void Reset() { ages_.Clear(); }

private:
    ChangeAges ages_;
    Address lastChanged_ = 0;
};

}  // namespace kx
