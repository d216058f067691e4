// The command-line tool at full size, run as the user runs it, against raw floors in the same run:
// - read of a 256 MiB region to /dev/null against a chunked raw reader (1 MiB process_vm_readv
//   pieces written to /dev/null), with the tool's peak memory;
// - dump per output byte against xxd of the same bytes (saved by read first), both to /dev/null;
// - list against ps -e -o pid=,comm= (both name every process; neither reads any memory);
// - dump | head -50 of the 256 MiB region: the time until the tool has ended, against one raw
//   read of a 1 MiB piece, the whole region's raw read, and the tool's dump of a 12 KiB region
//   (its fixed cost of starting and opening).
// The counters "ratio" are the figures to watch.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ChildProgram.h"
#include "document/Descriptions.h"
#include "platform/ProcfsProcessServices.h"
#include "platform/UniqueFd.h"
#include "support/FixtureProcess.h"

namespace kx {
namespace {

using bench::Clock;
using bench::Seconds;

constexpr Address kBigRegion = Address{256} << 20;
constexpr Address kDumpRegion = Address{16} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr int kHeadLines = 50;

using bench::ChildRun;

ChildRun Run(const std::vector<std::string>& args, int outFd, bool expectSuccess = true)
{
    return bench::RunChild(args, outFd, expectSuccess);
}

struct Target {
    test::FixtureProcess fixture{600};
    Address address = 0;
    std::string pid;
};

std::unique_ptr<Target> OpenTarget(benchmark::State& state, Address size)
{
    auto t = std::make_unique<Target>();
    if (!t->fixture.Ready()) {
        state.SkipWithError(("fixture: " + t->fixture.Error()).c_str());
        return nullptr;
    }
    t->address = t->fixture.Big(size);
    if (t->address == 0) {
        state.SkipWithError("fixture could not map the region");
        return nullptr;
    }
    t->pid = std::to_string(t->fixture.Pid());
    return t;
}

// The floor of read: the least work that puts the region's bytes on the output.
bool ChunkedRawRead(ProcessId pid, Address address, Address size, std::vector<std::uint8_t>& buffer, int outFd)
{
    for (Address done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<Address>(buffer.size(), size - done));
        if (!ReadProcessVm(pid, address + done, buffer.data(), n)) return false;
        if (::write(outFd, buffer.data(), n) != static_cast<ssize_t>(n)) return false;
        done += n;
    }
    return true;
}

void BM_CliReadVsChunkedRawRead(benchmark::State& state)
{
    const auto target = OpenTarget(state, kBigRegion);
    if (!target) return;
    const UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::vector<std::uint8_t> buffer(kPiece);
    const std::vector<std::string> args = {KX_CLI_PATH, "read", target->pid, FormatAddress(target->address, 12)};
    double cliSeconds = 0;
    double rawSeconds = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        ChildRun cli;
        bool raw = false;
        bench::TimeAgainstFloor(
            round, cliSeconds, [&] { cli = Run(args, devNull.Get()); }, rawSeconds,
            [&] { raw = ChunkedRawRead(target->fixture.Pid(), target->address, kBigRegion, buffer, devNull.Get()); });
        if (!cli.ok || !raw) {
            state.SkipWithError("the read failed");
            return;
        }
        state.SetIterationTime(cli.seconds);
    }
    const double n = static_cast<double>(round);
    state.counters["cli_ms"] = cliSeconds / n * 1e3;
    state.counters["raw_ms"] = rawSeconds / n * 1e3;
    state.counters["ratio"] = rawSeconds > 0 ? cliSeconds / rawSeconds : 0;
    state.counters["peak_rss_mib"] = bench::PeakMiB(args, devNull.Get());
}
BENCHMARK(BM_CliReadVsChunkedRawRead)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// The size of what a program writes, from one untimed run into a temporary file.
long long OutputBytes(const std::vector<std::string>& args)
{
    char name[] = "/tmp/kx_bench_out_XXXXXX";
    const UniqueFd fd(::mkstemp(name));
    if (!fd.Valid()) return -1;
    static_cast<void>(::unlink(name));
    if (!Run(args, fd.Get()).ok) return -1;
    return static_cast<long long>(::lseek(fd.Get(), 0, SEEK_END));
}

void BM_CliDumpVsXxdPerOutputByte(benchmark::State& state)
{
    const auto target = OpenTarget(state, kDumpRegion);
    if (!target) return;
    const std::string at = FormatAddress(target->address, 12);
    // The same bytes for xxd, saved by the tool's own read.
    char name[] = "/tmp/kx_bench_bytes_XXXXXX";
    const UniqueFd bytes(::mkstemp(name));
    if (!bytes.Valid() || !Run({KX_CLI_PATH, "read", target->pid, at}, bytes.Get()).ok ||
        ::lseek(bytes.Get(), 0, SEEK_END) != static_cast<off_t>(kDumpRegion)) {
        if (bytes.Valid()) static_cast<void>(::unlink(name));
        state.SkipWithError("cannot save the region's bytes");
        return;
    }
    const std::vector<std::string> dump = {KX_CLI_PATH, "dump", target->pid, at};
    const std::vector<std::string> xxd = {"/usr/bin/xxd", name};
    const long long dumpBytes = OutputBytes(dump);
    const long long xxdBytes = OutputBytes(xxd);
    const UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    double dumpSeconds = 0;
    double xxdSeconds = 0;
    std::int64_t round = 0;
    bool ok = dumpBytes > 0 && xxdBytes > 0;
    for (auto _ : state) {
        ChildRun d;
        ChildRun x;
        bench::TimeAgainstFloor(
            round, dumpSeconds, [&] { d = Run(dump, devNull.Get()); }, xxdSeconds,
            [&] { x = Run(xxd, devNull.Get()); });
        ok = ok && d.ok && x.ok;
        state.SetIterationTime(d.seconds);
    }
    static_cast<void>(::unlink(name));
    if (!ok) {
        state.SkipWithError("dump or xxd failed");
        return;
    }
    const double n = static_cast<double>(round);
    const double dumpRate = static_cast<double>(dumpBytes) * n / dumpSeconds;
    const double xxdRate = static_cast<double>(xxdBytes) * n / xxdSeconds;
    state.counters["dump_MBps"] = dumpRate / 1e6;
    state.counters["xxd_MBps"] = xxdRate / 1e6;
    state.counters["dump_out_mib"] = static_cast<double>(dumpBytes) / (1 << 20);
    state.counters["ratio"] = xxdRate / dumpRate;  // time per output byte, dump over xxd
}
BENCHMARK(BM_CliDumpVsXxdPerOutputByte)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CliListVsPs(benchmark::State& state)
{
    const UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const std::vector<std::string> list = {KX_CLI_PATH, "list"};
    const std::vector<std::string> ps = {"/usr/bin/ps", "-e", "-o", "pid=,comm="};
    double listSeconds = 0;
    double psSeconds = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        ChildRun l;
        ChildRun p;
        bench::TimeAgainstFloor(
            round, listSeconds, [&] { l = Run(list, devNull.Get()); }, psSeconds, [&] { p = Run(ps, devNull.Get()); });
        if (!l.ok || !p.ok) {
            state.SkipWithError("list or ps failed");
            return;
        }
        state.SetIterationTime(l.seconds);
    }
    const double n = static_cast<double>(round);
    state.counters["list_ms"] = listSeconds / n * 1e3;
    state.counters["ps_ms"] = psSeconds / n * 1e3;
    state.counters["ratio"] = psSeconds > 0 ? listSeconds / psSeconds : 0;
}
BENCHMARK(BM_CliListVsPs)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// dump | head -50: the reader stops after 50 lines; the tool should end after about one piece.
void BM_CliDumpHeadVsOnePiece(benchmark::State& state)
{
    const auto target = OpenTarget(state, kBigRegion);
    if (!target) return;
    const std::vector<std::string> dump = {KX_CLI_PATH, "dump", target->pid, FormatAddress(target->address, 12)};
    std::vector<std::uint8_t> buffer(kBigRegion);
    const std::vector<std::string> smallDump = {KX_CLI_PATH, "dump", target->pid,
                                                FormatAddress(target->fixture.Layout().rw, 12)};
    const UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    double smallSeconds = 0;
    double headSeconds = 0;
    double pieceSeconds = 0;
    double wholeSeconds = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        UniqueFd readEnd(fds[0]);
        UniqueFd writeEnd(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : dump) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        static_cast<void>(posix_spawn_file_actions_init(&actions));
        static_cast<void>(posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO));
        static_cast<void>(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
        pid_t pid = -1;
        const auto t0 = Clock::now();
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        static_cast<void>(posix_spawn_file_actions_destroy(&actions));
        writeEnd.Reset();
        if (spawned != 0) {
            state.SkipWithError("spawn");
            return;
        }
        int lines = 0;
        char chunk[4096];
        while (lines < kHeadLines) {
            const ssize_t n = ::read(readEnd.Get(), chunk, sizeof chunk);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) lines += chunk[i] == '\n' ? 1 : 0;
        }
        readEnd.Reset();  // as head does: the tool meets a closed pipe
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || lines < kHeadLines) {
            state.SkipWithError("the dump ended early");
            return;
        }
        headSeconds += Seconds(t0, Clock::now());
        const auto p0 = Clock::now();
        const bool piece = ReadProcessVm(target->fixture.Pid(), target->address, buffer.data(), kPiece);
        const auto p1 = Clock::now();
        const bool whole = ReadProcessVm(target->fixture.Pid(), target->address, buffer.data(), kBigRegion);
        const auto p2 = Clock::now();
        if (!piece || !whole) {
            state.SkipWithError("raw read failed");
            return;
        }
        pieceSeconds += Seconds(p0, p1);
        wholeSeconds += Seconds(p1, p2);
        // The tool's fixed cost: start, open and dump a 12 KiB region.
        const ChildRun small = Run(smallDump, devNull.Get());
        if (!small.ok) {
            state.SkipWithError("the small dump failed");
            return;
        }
        smallSeconds += small.seconds;
        state.SetIterationTime(Seconds(t0, p0));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["head_ms"] = headSeconds / n * 1e3;
    state.counters["raw_piece_ms"] = pieceSeconds / n * 1e3;
    state.counters["raw_whole_ms"] = wholeSeconds / n * 1e3;
    state.counters["whole_over_head"] = headSeconds > 0 ? wholeSeconds / headSeconds : 0;
    state.counters["small_dump_ms"] = smallSeconds / n * 1e3;
}
BENCHMARK(BM_CliDumpHeadVsOnePiece)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kx
