#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/Records.h"
#include "platform/UniqueFd.h"

namespace kx::test {

// Where the fixture target put its regions (it reports them in its "ready" line).
struct FixtureLayout {
    Address rw = 0;  // read-write, ReadWriteByte pattern
    Address rwSize = 0;
    Address ro = 0;  // read-only, ReadOnlyByte pattern
    Address roSize = 0;
    Address none = 0;  // anonymous, no access
    Address noneSize = 0;
    Address noneFile = 0;  // the temp file, no access
    Address noneFileSize = 0;
    Address mapped = 0;  // the temp file, read-only and shared, FileByte pattern
    Address mappedSize = 0;
    Address run = 0;  // a no-access page, then a read-write page
    Address runSize = 0;
    Address edge = 0;  // a read-write page (ReadWriteByte pattern), then the temp file read-only and shared
    Address edgeSize = 0;
    Address high = 0;  // above 4 GiB, read-write, HighByte pattern
    Address highSize = 0;
    std::string file;  // the temp file's path (it has spaces in it)
};

// A region the fixture fills with a known pattern, and the pattern.
struct PatternRegion {
    const char* name;
    Address start;
    Address size;
    std::uint8_t (*pattern)(std::size_t);
};

// The read-write, read-only, file and above-4-GiB regions with their patterns.
[[nodiscard]] std::vector<PatternRegion> PatternRegions(const FixtureLayout& layout);

// Parses the fixture's "ready ..." line; nullopt when a field is missing.
[[nodiscard]] std::optional<FixtureLayout> ParseReadyLine(std::string_view line);

// Starts the fixture target and talks to it over a socket on its stdin and stdout. Every wait is
// bounded; the destructor asks it to exit, kills it by its pid when it does not, and reaps it.
// The fixture ends when the thread that started it ends, so start it from one that outlives it.
class FixtureProcess {
public:
    explicit FixtureProcess(int lifetimeSeconds = 120);
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;
    ~FixtureProcess();

    // True once the fixture reported its layout.
    [[nodiscard]] bool Ready() const { return ready_; }
    [[nodiscard]] ProcessId Pid() const { return static_cast<ProcessId>(pid_); }
    [[nodiscard]] const FixtureLayout& Layout() const { return layout_; }
    // Why it is not ready (empty when it is).
    [[nodiscard]] const std::string& Error() const { return error_; }

    // Sends one command line and returns the answer line; empty on time-out or a closed pipe.
    [[nodiscard]] std::string Command(std::string_view line, int timeoutMs = 10000);

    // The commands, parsed. Each fails (false / nullopt / 0) on an error answer.
    [[nodiscard]] std::optional<std::string> Load();
    [[nodiscard]] bool Unload();
    [[nodiscard]] Address Grow(int pages);
    [[nodiscard]] Address Big(Address size);
    // SIZE bytes of read-write memory filled with FillMixedPage, page by page.
    [[nodiscard]] Address Mixed(Address size);
    // SIZE bytes of read-write memory that the fixture never touches.
    [[nodiscard]] Address Lazy(Address size);
    // A read-only view of the test library's file: its address, and the view's size.
    [[nodiscard]] std::optional<std::pair<Address, Address>> View();
    // pages read-write pages named [anon:NAME] (where the kernel can name anonymous memory), the
    // first half written: their address, or 0; named tells whether the name took.
    [[nodiscard]] Address Anon(int pages, std::string_view name, bool& named);
    // Unmaps an area that Big or Lazy made, whole.
    [[nodiscard]] bool Unmap(Address address);
    // Fills an area that Big made with pseudo-random bytes, one in four zero.
    [[nodiscard]] bool Scramble(Address address);
    // The fixture unmaps its own executable; afterwards it answers only ping and exit.
    [[nodiscard]] bool UnmapExecutable();
    [[nodiscard]] bool Set(Address address, std::uint8_t value);
    [[nodiscard]] std::optional<std::uint8_t> Get(Address address);
    // Writes the bytes in order (inside one of its writable regions).
    [[nodiscard]] bool Put(Address address, const std::vector<std::uint8_t>& bytes);
    // The fixture adds 1 to the byte at address every periodMs milliseconds, count times, by
    // itself; count 0 stops it.
    [[nodiscard]] bool Tick(Address address, int count, int periodMs);

    // Sends exit and waits (bounded) for the process to end; it is reaped either way.
    bool Exit(int timeoutMs = 5000);

private:
    [[nodiscard]] bool ReadLine(std::string& line, int timeoutMs);
    // Waits for the child to end, true when it did (and was reaped) in time.
    [[nodiscard]] bool WaitEnded(int timeoutMs);
    void KillAndReap();

    pid_t pid_ = -1;
    UniqueFd io_;
    std::string pending_;
    FixtureLayout layout_;
    bool ready_ = false;
    std::string error_;
};

}  // namespace kx::test
