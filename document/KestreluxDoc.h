#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "memory/LocalMemorySource.h"
#include "memory/MemorySource.h"
#include "memory/ProcessServices.h"
#include "net/LinkTarget.h"
#include "net/NetClient.h"
#include "net/NetServer.h"
#include "net/PeerAccess.h"
#include "net/RemoteMemorySource.h"
#include "net/RequestHandler.h"
#include "net/ServerDispatch.h"

namespace kx {

// What the frame does for the link: the moving marker while a remote request waits, and the
// notice of a link that ended by itself.
class LinkObserver {
public:
    virtual ~LinkObserver() = default;
    // On the thread that waits (the user-interface thread): draws the moving marker.
    virtual void StepLinkProgress(bool done) = 0;
    // A remote wait begins or goes on (true) or has ended (false), whatever the link status.
    virtual void OnRemoteWait(bool waiting) = 0;
    // On the client's thread: the frame brings the notice onto its own thread. `link` names the
    // link that broke (see CKestreluxDoc::LinkNumber).
    virtual void OnLinkBroken(std::uint64_t link) = 0;
};

// How the document takes part in the link. Without `serve` it answers no peer (the command-line
// tool's commands other than serve).
struct DocLinkOptions {
    std::optional<ServeConfig> serve;
    PassTiming timing;
    RemoteTimings remoteTimings;
    std::chrono::milliseconds serverStopWait{30000};
    // Where the connect command links to on the host the user names.
    std::uint16_t connectPort = ServerPort;
    // One line per peer accepted or refused; stderr when empty.
    std::function<void(const std::string&)> log;
    // How the client links (its timing is `timing` above): the ssh program, the name lookup.
    ClientOptions client;
};

// The state of what the user is viewing: the sources, which one is current, the network
// endpoints, the dump window's address and the link status. Every pane and command reaches
// process data through it.
class CKestreluxDoc : public RemoteSourceOwner {
public:
    explicit CKestreluxDoc(std::unique_ptr<ProcessServices> services = MakePlatformProcessServices(),
                           DocLinkOptions link = {});
    CKestreluxDoc(const CKestreluxDoc&) = delete;
    CKestreluxDoc& operator=(const CKestreluxDoc&) = delete;
    ~CKestreluxDoc() override;

    [[nodiscard]] MemorySource& CurrentSource() { return *currentSource_; }
    [[nodiscard]] const MemorySource& CurrentSource() const { return *currentSource_; }
    [[nodiscard]] LocalMemorySource& LocalSource() { return localSource_; }
    [[nodiscard]] Address DumpAddress() const { return dumpAddress_; }

    int ReleaseAll();
    [[nodiscard]] int SelectOrRefreshProcess(ProcessId id);
    [[nodiscard]] std::uint32_t RefreshProcessList();
    [[nodiscard]] int ReadDumpWindow(Address address);
    [[nodiscard]] int GetDumpRange(Address& low, Address& high) const;
    // Counts the times the dump window's images were replaced (read, emptied, or another
    // source's taken): bytes kept beside the images from before are stale once it moves.
    [[nodiscard]] std::uint64_t WindowReads() const { return windowReads_; }
    // values[i] == 0xFFFF leaves address + i alone; any other value writes its low byte.
    [[nodiscard]] int WriteValues(Address address, std::span<const std::uint16_t> values);

    [[nodiscard]] int GetModuleLine(Address address, std::string& text) const;
    [[nodiscard]] int GetRegionLine(Address address, std::string& text) const;
    [[nodiscard]] int GetPropertyRow(Address address, int row, std::string& name, std::string& value) const;

    // The link.
    void UseRemoteSource(bool remote);
    // Starts a link through the client to the text as the connect dialog takes it: ssh://...,
    // unix:PATH, or a host (at `port`, the connect port when none is given); the status follows
    // from its thread. 0 for a text that names no target.
    int ConnectLink(std::string_view host, std::optional<std::uint16_t> port = std::nullopt);
    // The same for a target already parsed. Nothing read over an earlier link stays: the
    // remote source's lists and images are emptied.
    int ConnectTarget(LinkTarget target);
    // Stops the client (waiting for its thread) and sets LinkDown. Silent.
    void StopLink();
    [[nodiscard]] bool IsLocalSource() const { return currentSource_ == &localSource_; }
    [[nodiscard]] bool IsSourceUsable() const
    {
        return IsLocalSource() || IsOtherSource() || linkStatus_.load() == LinkUp;
    }
    // Shows another source instead of this machine's or the peer's processes (a snapshot file seen
    // as a process that stands still); nullptr goes back to the one shown before. The dump window
    // starts afresh either way; choosing the local or the remote source ends it too.
    void ShowOtherSource(std::unique_ptr<MemorySource> source);
    [[nodiscard]] bool IsOtherSource() const { return other_ != nullptr && currentSource_ == other_.get(); }
    [[nodiscard]] LinkStatus GetLinkStatus() const { return linkStatus_.load(); }
    void SetLinkStatus(LinkStatus status) { linkStatus_.store(status); }
    // Draws the moving marker through the observer, only while the link is up, and only for a
    // wait on the thread that made the document (the window's): a feature's worker that reads
    // through the link waits without touching the window.
    void ReportLinkProgress(bool done) override;
    void OnRemoteLinkStatus(int status) override;
    // The NetworkStatus pane's text (code page 932 is not used here: texts are UTF-8).
    [[nodiscard]] std::string LinkStatusText() const;
    void SetLinkObserver(LinkObserver* observer) { observer_.store(observer); }
    // Counts the links made; a notice for an earlier link is stale.
    [[nodiscard]] std::uint64_t LinkNumber() const { return linkNumber_.load(); }
    // Why the client's last attempt to link failed (None once linked, or before any attempt).
    void OnRemoteLinkProblem(LinkProblem problem, const std::string& detail) override;
    [[nodiscard]] LinkProblem LastLinkProblem() const { return linkProblem_.load(); }
    // True once the link made last has stood (it may have ended since).
    [[nodiscard]] bool LinkHasStood() const { return linkStood_.load(); }
    [[nodiscard]] std::string LastLinkProblemDetail() const;
    // After a link broke (on the user-interface thread): the window read over it ends, as a
    // change of process ends it; true when there was one. Reading any address then starts a
    // new window, so no byte of the earlier link is compared with the next one.
    bool EndWindowOfBrokenLink();
    // The text the link was made with (the status pane's, and error lines').
    [[nodiscard]] const std::string& LinkText() const { return hostText_; }
    // One line saying how the last remote request failed, naming the link ("HOST: no answer
    // within 10 s"); empty when it was answered.
    [[nodiscard]] std::string RemoteFailureLine() const;

    [[nodiscard]] RemoteMemorySource& RemoteSource() { return remoteSource_; }
    // The server, or nullptr when this document serves nobody; Serving() tells whether it listens.
    [[nodiscard]] NetServer* Server() { return server_.get(); }
    [[nodiscard]] bool Serving() const { return serving_; }

    static constexpr std::uint32_t kMaxWriteValues = 100;

private:
    // No window: both images empty and the dump address back to the no-address mark.
    void ForgetDumpWindow();
    // The pseudo-path labels of a walk over the link, where the peer serves them.
    void LabelRemoteRegions();

    // Destroyed in reverse: the client first, then the server (before the local source it serves
    // from), then the sources.
    LocalMemorySource localSource_;
    RemoteMemorySource remoteSource_;
    MemorySource* currentSource_;
    std::unique_ptr<MemorySource> other_;
    MemorySource* shownBefore_ = nullptr;  // what the other source replaced
    std::unique_ptr<ServerDispatch> dispatch_;
    std::unique_ptr<NetServer> server_;
    bool serving_ = false;
    std::unique_ptr<NetClient> client_;
    Address dumpAddress_ = kNoAddress;
    std::uint64_t windowReads_ = 0;
    std::atomic<LinkStatus> linkStatus_{LinkDown};
    std::atomic<LinkObserver*> observer_{nullptr};
    std::atomic<std::uint64_t> linkNumber_{0};
    // Counts links made and links broken; the window read is of the count it was read under.
    std::atomic<std::uint64_t> linkEpoch_{0};
    std::uint64_t windowEpoch_ = 0;
    std::atomic<LinkProblem> linkProblem_{LinkProblem::None};
    std::atomic<bool> linkStood_{false};
    mutable std::mutex problemLock_;
    std::string problemDetail_;
    std::string hostText_;
    std::thread::id ownerThread_ = std::this_thread::get_id();
    std::uint16_t connectPort_ = ServerPort;
};

}  // namespace kx
