// kestrelux-cli watch: a range read again and again, each change printed as it comes.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <ostream>
#include <thread>

#include "app/CliInspect.h"
#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "dumpview/ByteDisplay.h"
#include "dumpview/TextDump.h"
#include "inspect/LiveView.h"
#include "net/RangeReadWire.h"
#include "net/Wire.h"

namespace kx::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The length used when LENGTH is omitted.
constexpr Address kDefaultLength = 256;
// Both the comparison and the printing work in rows of this many bytes.
constexpr std::uint32_t kRowBytes = 16;
// How often a wait looks whether SIGINT came.
constexpr auto kSignalPoll = std::chrono::milliseconds(20);

// This flag and its handler are separate from those of the snapshot command, and only SIGINT sets
// it.
volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int)
{
    gInterrupted = 1;
}

// SIGINT ends the watch instead of the program while it runs; the previous handling comes back.
class InterruptScope {
public:
    // installed_ records whether sigaction succeeded; the destructor restores the old action only
    // then, and RunWatchCommand refuses to watch without it.
    InterruptScope()
    {
        gInterrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        installed_ = sigaction(SIGINT, &action, &previous_) == 0;
    }
    ~InterruptScope()
    {
        if (installed_) static_cast<void>(sigaction(SIGINT, &previous_, nullptr));
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    [[nodiscard]] bool Installed() const { return installed_; }
    // Sleeps until `until` or SIGINT; true when interrupted.
    [[nodiscard]] static bool WaitUntil(Clock::time_point until)
    {
        // Sleeps in slices of at most 20 ms, so a signal is noticed within one slice; a flag
        // already set when called returns true at once.
        while (gInterrupted == 0) {
            const auto now = Clock::now();
            if (now >= until) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSignalPoll));
        }
        return true;
    }

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

struct WatchOptions {
    Address address = 0;
    Address length = kDefaultLength;
    std::chrono::milliseconds interval = kLiveDefaultInterval;
    std::uint64_t count = 0;  // 0: until SIGINT or the end of the process or region
};

// A 0x prefix selects hex of up to 16 digits through ParseAddress; otherwise the length is
// decimal, from 1 up.
std::optional<Address> ParseLength(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X")) return ParseAddress(text);
    return ParseDecimal(text, 1, ~std::uint64_t{0});
}

std::string TimeText()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    char text[32] = "??:??:??";
    if (localtime_r(&seconds, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03d", text, static_cast<int>(millis));
    return full;
}

// One row that changed: the time, its address, its bytes with the changed ones marked, and the
// bytes as characters; without colour a line of ^^ under the changed bytes follows.
void WriteChangedRow(std::ostream& out, const std::string& time, Address address, int digits,
                     const std::uint8_t* before, const std::uint8_t* now, std::size_t n, bool colour)
{
    // The marks line starts as spaces as wide as the time and address prefix, then gains three
    // characters per byte, matching each " XX" group; its trailing spaces are trimmed. With
    // colour, only the hex digits of changed bytes are wrapped in red escapes. Bytes from 0x20 to
    // 0x7E print as themselves, and all others print as '.'.
    std::string line = time + " " + FormatAddress(address, digits) + " ";
    std::string marks(line.size(), ' ');
    for (std::size_t i = 0; i < n; ++i) {
        const bool changed = before[i] != now[i];
        const char hex[2] = {kHexDigits[now[i] >> 4], kHexDigits[now[i] & 0xF]};
        line += ' ';
        if (changed && colour) line += "\x1b[31m";
        line.append(hex, 2);
        if (changed && colour) line += "\x1b[0m";
        marks += changed ? " ^^" : "   ";
    }
    line += "  ";
    for (std::size_t i = 0; i < n; ++i) line += now[i] >= 0x20 && now[i] < 0x7F ? static_cast<char>(now[i]) : '.';
    out << line << '\n';
    if (!colour) {
        while (!marks.empty() && marks.back() == ' ') marks.pop_back();
        out << marks << '\n';
    }
}

// Prints the rows that differ; returns whether any did.
bool WriteChanges(std::ostream& out, const WatchOptions& options, int digits, const std::vector<std::uint8_t>& before,
                  const std::vector<std::uint8_t>& now, bool colour)
{
    // One timestamp for every row of a tick. The last row may be short; for example, a length of
    // 40 gives rows of 16, 16 and 8 bytes.
    const std::string time = TimeText();
    bool any = false;
    for (std::size_t row = 0; row < now.size(); row += kRowBytes) {
        const std::size_t n = std::min<std::size_t>(kRowBytes, now.size() - row);
        if (std::memcmp(before.data() + row, now.data() + row, n) == 0) continue;
        any = true;
        WriteChangedRow(out, time, options.address + row, digits, before.data() + row, now.data() + row, n, colour);
    }
    return any;
}

// Returns 0 when the arguments are usable, or the usage status after one line on err. Options may
// come before, between or after PID ADDRESS [LENGTH], and a repeated option overrides the earlier
// one. The PID is kept as text for OpenTarget.
int ParseWatchArgs(const std::vector<std::string>& args, CommandContext& context, std::string& pidText,
                   WatchOptions& options)
{
    std::vector<std::string_view> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--interval" || a == "--count") {
            if (i + 1 >= args.size()) return Fail(context.err, kExitUsage, a + " needs a value");
            const std::string& value = args[++i];
            if (a == "--interval") {
                const auto interval = ParseLiveInterval(value);
                if (!interval)
                    return Fail(context.err, kExitUsage,
                                "invalid interval '" + Shown(value) + "' (milliseconds, 250 to 10000)");
                options.interval = *interval;
            } else {
                // The count is 1 to 1000000000 ticks with changes.
                const auto count = ParseDecimal(value, 1, 1000000000);
                if (!count) return Fail(context.err, kExitUsage, "invalid count '" + Shown(value) + "' (1 or more)");
                options.count = *count;
            }
        } else if (a.starts_with("--")) {
            return Fail(context.err, kExitUsage, "unknown watch option '" + Shown(a) + "'");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 2 || positional.size() > 3)
        return Fail(context.err, kExitUsage, "usage: watch PID ADDRESS [LENGTH] [--interval MS] [--count N]");
    pidText = std::string(positional[0]);
    int status = 0;
    if (!ParseAddressArg(context, positional[1], options.address, status)) return status;
    if (positional.size() == 3) {
        const auto length = ParseLength(positional[2]);
        if (!length || *length > wire::kMaxRangeRead)
            return Fail(context.err, kExitUsage,
                        "invalid length '" + Shown(positional[2]) + "' (1 to " + std::to_string(wire::kMaxRangeRead) +
                            " bytes)");
        options.length = *length;
    }
    // Checks that the range's last byte, address + length - 1, fits in an Address, using a form
    // that does not wrap. For example, with a length of 256, the highest accepted address is the
    // maximum minus 255.
    if (options.address > ~Address{0} - options.length + 1)
        return Fail(context.err, kExitUsage, "the range runs past the end of the address space");
    return 0;
}

}  // namespace

// Takes a first read and prints it as a full dump, then rereads on each tick and prints only the
// rows that changed. shown always holds what was last printed, so each comparison is against the
// screen and not against the previous read. The watch ends on SIGINT, or after count ticks with
// changes, returning the flush status. It also ends when a read fails, with exit status 1.
int RunWatchCommand(const std::vector<std::string>& args, CommandContext& context)
{
    std::string pidText;
    WatchOptions options;
    if (const int status = ParseWatchArgs(args, context, pidText, options); status != 0) return status;
    int status = 0;
    OpenedTarget target;
    if (!OpenTarget(context, pidText, false, target, status)) return status;
    const int digits = target.addressDigits;
    const std::string at = FormatAddress(options.address, digits);
    // A peer without the ranged read sends whole regions: a fresh reader each time (a reader
    // keeps its region), and the link left idle most of the time.
    const bool wholeRegions = context.remote && !context.doc.RemoteSource().PeerHas(peer_flag::kRangedRead);

    // Taken before anything is printed: whoever stops the watch after its first lines ends it.
    InterruptScope interrupt;
    if (!interrupt.Installed()) return Fail(context.err, kExitFailure, "cannot take SIGINT");
    // Both buffers are exactly the watched length, and Read fills the whole span or fails.
    std::vector<std::uint8_t> shown(static_cast<std::size_t>(options.length));
    std::vector<std::uint8_t> now(shown.size());
    auto start = Clock::now();
    if (!target.reader->Read(options.address, shown)) {
        return Fail(context.err, kExitFailure,
                    "cannot read " + std::to_string(options.length) + " bytes at " + at + ": not in a readable region");
    }
    // The duration of the last read is passed to NextTickDelay.
    auto lastRead = Clock::now() - start;
    DumpBuffer dump;
    if (!dump.current.Allocate(shown.size())) return Fail(context.err, kExitFailure, "out of memory");
    std::memcpy(dump.current.mutableData(), shown.data(), shown.size());
    dump.current.SetLength(shown.size());
    // The first read is shown in full, with no change marking.
    WriteDumpText(ViewState{}, dump, options.address, digits, ChangeMarking::None, context.out);
    context.out.flush();
    if (!context.out) return Fail(context.err, kExitFailure, "cannot write the output");

    std::uint64_t changes = 0;
    for (;;) {
        // The deadline is measured from after the last print, not from the previous tick.
        const auto next = Clock::now() + NextTickDelay(options.interval, lastRead, wholeRegions);
        if (InterruptScope::WaitUntil(next)) break;
        // On a peer without ranged reads, a fresh reader is opened for each tick.
        if (wholeRegions) target.reader = context.doc.CurrentSource().OpenRangeReader();
        start = Clock::now();
        // A missing reader counts as a failed read.
        const bool read = target.reader && target.reader->Read(options.address, now);
        lastRead = Clock::now() - start;
        if (!read) {
            // ProcessAnswers tells an ended process apart from a region that vanished while the
            // process lives on.
            if (!ProcessAnswers(context, target.pid))
                return Fail(context.err, kExitFailure, "process " + std::to_string(target.pid) + " has ended");
            return Fail(context.err, kExitFailure, "the region at " + at + " is gone (it can no longer be read)");
        }
        // With no change, shown is kept and the count does not advance: count counts ticks that
        // printed something, not rows.
        if (!WriteChanges(context.out, options, digits, shown, now, context.colourTerminal)) continue;
        // After the swap, `now` holds the old bytes, which the next read overwrites.
        shown.swap(now);
        context.out.flush();
        if (!context.out) return Fail(context.err, kExitFailure, "cannot write the output");
        // A count of 0 never ends the loop here.
        if (options.count != 0 && ++changes >= options.count) break;
    }
    return FlushedStatus(context.out, context.err);
}

}  // namespace kx::cli
