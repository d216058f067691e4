#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/NetServer.h"
#include "support/LoopbackPeer.h"

namespace kx::test {

// The lines a server under test logs (written on the log's own thread).
struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& line) {
            const std::lock_guard guard(lock);
            lines.push_back(line);
        };
    }
    std::vector<std::string> Get()
    {
        const std::lock_guard guard(lock);
        return lines;
    }
    // The lines once at least n have come, or what came in the wait.
    std::vector<std::string> Await(std::size_t n)
    {
        static_cast<void>(WaitUntil([&] { return Get().size() >= n; }));
        return Get();
    }
    bool Has(const std::string& part)
    {
        for (const auto& line : Get()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// A server on a free loopback port that logs into `log` and stops within two seconds.
inline ServerOptions TestServer(LogLines& log, PassTiming timing = {})
{
    ServerOptions options;
    options.port = 0;
    options.timing = timing;
    options.stopWait = std::chrono::seconds(2);
    options.log = log.Sink();
    return options;
}

}  // namespace kx::test
