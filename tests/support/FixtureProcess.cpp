/*
 * Starts the fixture target as a child process with posix_spawn, with one end of a Unix socket
 * pair as its stdin and stdout, and drives it with a line protocol: each command is one
 * newline-ended line, and each answer is one line read back under a bounded poll. The constructor
 * waits for the "ready" line and parses its key=value fields into a FixtureLayout; Ready turns
 * true only after that succeeds. The typed wrappers build commands with hex addresses and check
 * each answer's leading word, giving 0, false or nullopt for anything else. The destructor asks
 * the child to exit, kills and reaps it if it does not end in time, and then removes the temp file
 * named in the layout.
 */
#include "tests/support/FixtureProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixture/FixturePattern.h"

// The current environment, passed unchanged to posix_spawn.
extern char** environ;

namespace kx::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 once the deadline has passed, so poll never gets a negative timeout, which would
// make it wait without limit.
int MillisLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Decimal, or hex after a 0x/0X prefix; the whole text must be consumed, so "0x1f" gives 31 while
// "12abc" fails, and so does a value too large for Address.
bool ParseNumber(std::string_view text, Address& value)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The value of "key=" in a line of space-separated key=value words.
std::optional<Address> Field(std::string_view line, std::string_view key)
{
    // Words are split on single spaces. A word matches only when the key is followed directly by
    // '=', so key "rw" skips "rw_size=..." because '_' follows it. Empty words from doubled spaces
    // never match. The first matching word decides, and a bad value there gives nullopt without
    // searching further.
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view word = line.substr(pos, end - pos);
        if (word.size() > key.size() && word.substr(0, key.size()) == key && word[key.size()] == '=') {
            Address value = 0;
            if (ParseNumber(word.substr(key.size() + 1), value)) return value;
            return std::nullopt;
        }
        // For the last word, end equals the line size, so pos moves past the end and the loop
        // stops.
        pos = end + 1;
    }
    return std::nullopt;
}

// "%#llx" adds the 0x prefix, so 4096 becomes "0x1000", but zero prints as plain "0"; ParseNumber
// on the fixture's side of the protocol reads both forms the same way.
std::string Hex(Address value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

// Only the text before " file=" is searched for the numeric fields. " none_file=" does not contain
// " file=", because an underscore comes before "file". Every one of the sixteen keys must be
// present and numeric, or the whole line is rejected.
std::optional<FixtureLayout> ParseReadyLine(std::string_view line)
{
    if (line.substr(0, 6) != "ready ") return std::nullopt;
    // The file name may hold spaces: it is the last field and runs to the end of the line.
    const std::size_t file = line.find(" file=");
    if (file == std::string_view::npos) return std::nullopt;
    const std::string_view fields = line.substr(0, file);
    FixtureLayout l;
    // A key paired with a pointer to the layout member it fills, so a single loop sets every
    // numeric field.
    struct Slot {
        const char* key;
        Address FixtureLayout::*member;
    };
    static constexpr Slot kSlots[] = {
        {"rw", &FixtureLayout::rw},
        {"rw_size", &FixtureLayout::rwSize},
        {"ro", &FixtureLayout::ro},
        {"ro_size", &FixtureLayout::roSize},
        {"none", &FixtureLayout::none},
        {"none_size", &FixtureLayout::noneSize},
        {"none_file", &FixtureLayout::noneFile},
        {"none_file_size", &FixtureLayout::noneFileSize},
        {"mapped", &FixtureLayout::mapped},
        {"mapped_size", &FixtureLayout::mappedSize},
        {"run", &FixtureLayout::run},
        {"run_size", &FixtureLayout::runSize},
        {"edge", &FixtureLayout::edge},
        {"edge_size", &FixtureLayout::edgeSize},
        {"high", &FixtureLayout::high},
        {"high_size", &FixtureLayout::highSize},
    };
    for (const Slot& slot : kSlots) {
        const auto value = Field(fields, slot.key);
        if (!value) return std::nullopt;
        l.*slot.member = *value;
    }
    // Skips the six characters of " file=" and keeps the rest, spaces included.
    l.file = std::string(line.substr(file + 6));
    return l;
}

FixtureProcess::FixtureProcess(int lifetimeSeconds)
{
    int fds[2];
    // SOCK_CLOEXEC keeps the parent's end out of the child. The child's end still reaches the
    // child through dup2, because a duplicated descriptor does not inherit close-on-exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error_ = std::string("socketpair: ") + std::strerror(errno);
        return;
    }
    io_.Reset(fds[0]);
    // Held by UniqueFd so that every early return below closes it.
    UniqueFd child(fds[1]);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        error_ = "posix_spawn_file_actions_init failed";
        return;
    }
    // If either dup2 action fails to register, the spawn is skipped by setting spawned to -1.
    const bool actionsOk = ::posix_spawn_file_actions_adddup2(&actions, child.Get(), STDIN_FILENO) == 0 &&
                           ::posix_spawn_file_actions_adddup2(&actions, child.Get(), STDOUT_FILENO) == 0;
    const std::string lifetime = std::to_string(lifetimeSeconds);
    std::vector<char*> argv = {const_cast<char*>(KX_FIXTURE_PATH), const_cast<char*>("--lifetime"),
                               const_cast<char*>(lifetime.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = actionsOk ? ::posix_spawn(&pid, KX_FIXTURE_PATH, &actions, nullptr, argv.data(), environ) : -1;
    static_cast<void>(::posix_spawn_file_actions_destroy(&actions));
    if (spawned != 0) {
        error_ = "posix_spawn failed";
        return;
    }
    pid_ = pid;
    // Closes the parent's copy of the child's end. While that copy is open, recv cannot see
    // end-of-file when the child dies, so ReadLine would sit out its whole timeout.
    child.Reset();

    std::string line;
    if (!ReadLine(line, 10000)) {
        error_ = "no ready line from the fixture";
        return;
    }
    const auto layout = ParseReadyLine(line);
    if (!layout) {
        error_ = "unexpected first line: " + line;
        return;
    }
    layout_ = *layout;
    ready_ = true;
}

FixtureProcess::~FixtureProcess()
{
    if (pid_ > 0 && !Exit(3000)) KillAndReap();
    // A killed fixture cannot remove its temp file; do it for it.
    if (!layout_.file.empty()) static_cast<void>(::unlink(layout_.file.c_str()));
}

// Bytes received after a newline stay in pending_ for the next call, and the line is returned
// without its newline. The deadline is fixed at entry, so retrying after EINTR never stretches the
// wait. The call fails on timeout, a poll error, end-of-file, or a descriptor that Exit has
// already reset.
bool FixtureProcess::ReadLine(std::string& line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (!io_.Valid()) return false;
        const int left = MillisLeft(deadline);
        if (left == 0) return false;
        pollfd pfd{io_.Get(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(io_.Get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a
// SIGPIPE that would end the test process. On failure it returns an empty string, which cannot be
// told apart from an empty answer line.
std::string FixtureProcess::Command(std::string_view line, int timeoutMs)
{
    if (!io_.Valid()) return {};
    std::string text(line);
    text.push_back('\n');
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(io_.Get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    if (!ReadLine(answer, timeoutMs)) return {};
    return answer;
}

std::optional<std::string> FixtureProcess::Load()
{
    const std::string answer = Command("load");
    if (answer.substr(0, 7) != "loaded ") return std::nullopt;
    return answer.substr(7);
}

bool FixtureProcess::Unload()
{
    return Command("unload") == "unloaded";
}

Address FixtureProcess::Grow(int pages)
{
    // Allows 30 s. The address is taken from the last word of the answer.
    const std::string answer = Command("grow " + std::to_string(pages), 30000);
    const std::size_t space = answer.rfind(' ');
    Address address = 0;
    if (answer.substr(0, 6) != "grown " || space == std::string::npos) return 0;
    return ParseNumber(std::string_view(answer).substr(space + 1), address) ? address : 0;
}

Address FixtureProcess::Big(Address size)
{
    // Large areas get 60 s to be made.
    const std::string answer = Command("big " + Hex(size), 60000);
    Address address = 0;
    if (answer.substr(0, 4) != "big ") return 0;
    return ParseNumber(std::string_view(answer).substr(4), address) ? address : 0;
}

Address FixtureProcess::Mixed(Address size)
{
    const std::string answer = Command("mixed " + Hex(size), 60000);
    Address address = 0;
    if (answer.substr(0, 6) != "mixed ") return 0;
    return ParseNumber(std::string_view(answer).substr(6), address) ? address : 0;
}

Address FixtureProcess::Lazy(Address size)
{
    const std::string answer = Command("lazy " + Hex(size));
    Address address = 0;
    if (answer.substr(0, 5) != "lazy ") return 0;
    return ParseNumber(std::string_view(answer).substr(5), address) ? address : 0;
}

// The answer is "anon ADDR", optionally followed by " unnamed"; the suffix is removed before
// parsing. named is written whenever the prefix matches, even when the address then fails to
// parse.
Address FixtureProcess::Anon(int pages, std::string_view name, bool& named)
{
    const std::string answer = Command("anon " + std::to_string(pages) + " " + std::string(name));
    Address address = 0;
    if (answer.substr(0, 5) != "anon ") return 0;
    std::string_view rest = std::string_view(answer).substr(5);
    constexpr std::string_view kUnnamed = " unnamed";
    named = !rest.ends_with(kUnnamed);
    if (!named) rest.remove_suffix(kUnnamed.size());
    return ParseNumber(rest, address) ? address : 0;
}

std::optional<std::pair<Address, Address>> FixtureProcess::View()
{
    const std::string answer = Command("view");
    const std::size_t space = answer.rfind(' ');
    // Needs "view ADDR SIZE". If the last space is the one inside "view ", there is no size word
    // and the result is nullopt. Example: "view 0x7f00 0x2000" gives (0x7f00, 0x2000).
    if (answer.substr(0, 5) != "view " || space == std::string::npos || space < 5) return std::nullopt;
    Address address = 0;
    Address size = 0;
    const std::string_view text(answer);
    if (!ParseNumber(text.substr(5, space - 5), address) || !ParseNumber(text.substr(space + 1), size)) {
        return std::nullopt;
    }
    return std::make_pair(address, size);
}

bool FixtureProcess::Unmap(Address address)
{
    return Command("unmap " + Hex(address)) == "unmapped";
}

bool FixtureProcess::Scramble(Address address)
{
    return Command("scramble " + Hex(address), 60000) == "scrambled";
}

bool FixtureProcess::UnmapExecutable()
{
    return Command("unmapexe") == "unmapped";
}

bool FixtureProcess::Set(Address address, std::uint8_t value)
{
    // The byte value is sent in decimal and the address in hex.
    return Command("set " + Hex(address) + " " + std::to_string(value)) == "ok";
}

std::optional<std::uint8_t> FixtureProcess::Get(Address address)
{
    const std::string answer = Command("get " + Hex(address));
    Address value = 0;
    // The answer is rejected unless it fits in one byte.
    if (answer.substr(0, 6) != "value " || !ParseNumber(std::string_view(answer).substr(6), value) || value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

bool FixtureProcess::Put(Address address, const std::vector<std::uint8_t>& bytes)
{
    // Each byte becomes two uppercase hex digits with no separator, so {0x0A, 0xFF} is sent as
    // "0AFF"; pair holds the two digits and the terminator.
    std::string hex;
    for (const std::uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return Command("put " + Hex(address) + " " + hex) == "ok";
}

bool FixtureProcess::Tick(Address address, int count, int periodMs)
{
    return Command("tick " + Hex(address) + " " + std::to_string(count) + " " + std::to_string(periodMs)) ==
           "ticking";
}

// Returns true at once when there is no child, either because it was already reaped or because it
// never spawned. The answer to exit is ignored. Resetting io_ makes every later Command return
// empty.
bool FixtureProcess::Exit(int timeoutMs)
{
    if (pid_ <= 0) return true;
    static_cast<void>(Command("exit", timeoutMs));
    io_.Reset();
    return WaitEnded(timeoutMs);
}

// Polls waitpid without blocking every 5 ms until the deadline. ECHILD counts as ended. Setting
// pid_ to -1 keeps the destructor from waiting or killing again.
bool FixtureProcess::WaitEnded(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            return true;
        }
        if (r < 0 && errno != EINTR) return false;
        if (MillisLeft(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void FixtureProcess::KillAndReap()
{
    if (pid_ <= 0) return;
    static_cast<void>(::kill(pid_, SIGKILL));
    // SIGKILL cannot be ignored, so this wait ends.
    int status = 0;
    // A blocking wait, retried only on EINTR.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

// The none, noneFile, run and edge regions are left out, so only the four regions with a fill
// pattern are returned.
std::vector<PatternRegion> PatternRegions(const FixtureLayout& layout)
{
    return {
        {"read-write", layout.rw, layout.rwSize, fixture::ReadWriteByte},
        {"read-only", layout.ro, layout.roSize, fixture::ReadOnlyByte},
        {"file", layout.mapped, layout.mappedSize, fixture::FileByte},
        {"above 4 GiB", layout.high, layout.highSize, fixture::HighByte},
    };
}

}  // namespace kx::test
