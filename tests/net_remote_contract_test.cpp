/*
 * Runs the shared memory-source contract against a RemoteMemorySource joined by a loopback link to
 * a served machine. A shared RemotePeer keeps that machine and the link alive for as long as the
 * subject, and the subject's shutdown stops the link.
 */
#include <memory>

#include "tests/support/LoopbackLink.h"
#include "tests/support/MemorySourceContract.h"

namespace {

using namespace kx;
using namespace kx::test;

// A failure the contract expects arrives as a reply, so nothing waits these out.
constexpr RemoteTimings kContractTimings{std::chrono::milliseconds(20), 250, 250};

struct RemotePeer {
    ServedMachine served = MakeServedMachine();
    std::unique_ptr<LoopbackLink> link;
};

ContractSubject MakeRemoteSubject()
{
    auto remote = std::make_unique<RemoteMemorySource>(nullptr, kContractTimings);
    auto peer = std::make_shared<RemotePeer>();
    // The link holds a reference to the source, and moving the pointer into the subject afterwards
    // leaves that object where it is.
    peer->link = std::make_unique<LoopbackLink>(*remote, *peer->served.source);
    peer->link->Start();
    ContractSubject subject;
    subject.source = std::move(remote);
    subject.missingProcess = kServedMissingPid;
    // The lambda copies the shared pointer, so stopping still works after the subject's other
    // members are gone.
    subject.shutdown = [peer] { peer->link->Stop(); };
    subject.keepAlive = peer;
    return subject;
}

}  // namespace

KX_INSTANTIATE_MEMORY_SOURCE_CONTRACT(Remote, MakeRemoteSubject);
