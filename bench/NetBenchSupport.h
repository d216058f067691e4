#pragma once

// What the link benchmarks share: a `kestrelux-cli serve` process stopped by its id, a viewing
// document linked to it, a path timed against its floor iteration by iteration, and a server's
// memory figures.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "document/KestreluxDoc.h"
#include "platform/ProcMaps.h"
#include "platform/Socket.h"

extern char** environ;

namespace kx::bench {

// A field of /proc/PID/status in bytes ("VmRSS:", "VmHWM:").
inline std::uint64_t StatusField(pid_t pid, const char* field)
{
    std::string text;
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    if (!ReadProcFile(path.c_str(), text)) return 0;
    const std::size_t pos = text.find(field);
    if (pos == std::string::npos) return 0;
    return std::strtoull(text.c_str() + pos + std::strlen(field), nullptr, 10) * 1024;
}

inline std::uint16_t FreePort()
{
    std::string error;
    const UniqueFd probe = ListenTcp({0x7F000001, 0}, error);
    return LocalEndpoint(probe.Get()).port;
}

// `kestrelux-cli serve` on a free port (or with the given options instead), stopped by its id.
class ServeProcess {
public:
    explicit ServeProcess(std::vector<std::string> options = {}) : port_(FreePort())
    {
        if (options.empty()) options = {"--port", std::to_string(port_)};
        std::vector<std::string> args{KX_CLI_PATH, "serve"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, KX_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;
    ~ServeProcess()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        static_cast<void>(::waitpid(pid_, &status, 0));
    }
    [[nodiscard]] pid_t Pid() const { return pid_; }
    [[nodiscard]] std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

// A viewing document linked to `target` (a host with `port`, unix:PATH or ssh://...), wide
// acknowledged; nullptr when the link did not stand.
inline std::unique_ptr<CKestreluxDoc> LinkedViewer(const std::string& target, std::uint16_t port = ServerPort,
                                                   DocLinkOptions options = {})
{
    auto doc = std::make_unique<CKestreluxDoc>(MakePlatformProcessServices(), std::move(options));
    doc->ConnectLink(target, port);
    doc->UseRemoteSource(true);
    for (int i = 0; i < 2000 && !(doc->GetLinkStatus() == LinkUp && doc->RemoteSource().IsWide()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (doc->GetLinkStatus() != LinkUp) return nullptr;
    return doc;
}

inline std::unique_ptr<CKestreluxDoc> LinkedViewer(std::uint16_t port)
{
    return LinkedViewer("127.0.0.1", port);
}

// Runs the path and its floor, interleaved, every iteration; each returns false on failure. The
// iteration time is the path's own. Reports the per-iteration figures and their ratio.
template <class Path, class Floor>
void RunAgainstFloor(benchmark::State& state, Path&& path, Floor&& floor, const char* pathName, const char* floorName,
                     double scale)
{
    std::int64_t round = 0;
    double pathSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        bool ok = true;
        const double before = pathSeconds;
        TimeAgainstFloor(
            round, pathSeconds, [&] { ok &= path(); }, floorSeconds, [&] { ok &= floor(); });
        if (!ok) return state.SkipWithError("a request failed");
        state.SetIterationTime(pathSeconds - before);
    }
    ReportAgainstFloor(state, static_cast<double>(state.iterations()), pathName, pathSeconds, floorName, floorSeconds,
                       scale);
}

}  // namespace kx::bench
