#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "document/ServedFeatures.h"
#include "memory/LocalMemorySource.h"
#include "net/NetServer.h"
#include "net/ServerDispatch.h"

namespace kx::test {

// This machine served from the test's own process on a free loopback port, with or without the
// families of our own requests (without them it answers as a peer of an earlier build).
class ServedHere {
public:
    explicit ServedHere(bool features) : source_(MakePlatformProcessServices()), dispatch_(source_)
    {
        if (features) AddServedFeatures(dispatch_);
        ServerOptions options;
        options.port = 0;
        options.helloAddressBits = dispatch_.AddressBits();
        options.helloFlags = dispatch_.AckFlags();
        options.stopWait = std::chrono::seconds(2);
        options.log = [](const std::string&) {};
        server_ = std::make_unique<NetServer>(dispatch_, options);
        started_ = server_->Start() == 1;
    }
    ~ServedHere() { server_->Stop(); }
    ServedHere(const ServedHere&) = delete;
    ServedHere& operator=(const ServedHere&) = delete;

    [[nodiscard]] bool Started() const { return started_; }
    [[nodiscard]] std::uint16_t Port() const { return server_->Port(); }
    // What --remote takes.
    [[nodiscard]] std::string Remote() const { return "127.0.0.1:" + std::to_string(Port()); }

private:
    LocalMemorySource source_;
    ServerDispatch dispatch_;
    std::unique_ptr<NetServer> server_;
    bool started_ = false;
};

}  // namespace kx::test
