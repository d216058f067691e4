/*
 * Holds the document's memory sources: the local one, the remote one reached through the link
 * client, and an optional other source shown in their place. The view's reads are routed to
 * whichever source is current. It also owns the optional server that serves the local source to
 * peers. It tracks the link's status, problem and epoch from the client's callbacks, and keeps the
 * dump window's address and the link epoch it was read under. Selecting a process, switching
 * sources or reconnecting clears maps and dumps first, so nothing of an earlier process, source or
 * link is shown as current.
 */
#include "document/KestreluxDoc.h"

#include <vector>

#include "detail/MappingDetailSource.h"
#include "document/Descriptions.h"
#include "document/ServedFeatures.h"
#include "ui/StringTable.h"
#include "ui/TerminalText.h"

namespace kx {

// currentSource_ starts at the local source. The client is created last and handed to the remote
// source only after it exists.
CKestreluxDoc::CKestreluxDoc(std::unique_ptr<ProcessServices> services, DocLinkOptions link)
    : localSource_(std::move(services)),
      remoteSource_(this, link.remoteTimings),
      currentSource_(&localSource_),
      connectPort_(link.connectPort)
{
    if (link.serve) {
        const ServeConfig& config = *link.serve;
        // The dispatch wraps the local source, so peers are served this machine's memory even
        // while the view shows a remote one.
        dispatch_ = std::make_unique<ServerDispatch>(localSource_, DispatchOptions{config.readOnly});
        AddServedFeatures(*dispatch_);
        ServerOptions options;
        options.listenAddress = config.listenAddress;
        options.port = config.port;
        options.unixPath = config.unixPath;
        options.policy = config.policy;
        options.timing = link.timing;
        options.stopWait = link.serverStopWait;
        options.helloAddressBits = dispatch_->AddressBits();
        options.helloFlags = dispatch_->AckFlags();
        options.log = link.log;
        server_ = std::make_unique<NetServer>(*dispatch_, options);
        // Serving is recorded only when Start returns 1, and a failed start leaves the server
        // object in place.
        serving_ = server_->Start() == 1;
    }
    ClientOptions client = link.client;
    client.timing = link.timing;
    client_ = std::make_unique<NetClient>(remoteSource_.Handler(), std::move(client));
    remoteSource_.SetClient(client_.get());
}

CKestreluxDoc::~CKestreluxDoc()
{
    // The teardown runs in reverse of the constructor: the client is stopped and unlinked from the
    // remote source before it is destroyed, then the server is stopped and destroyed.
    client_->Stop();
    remoteSource_.SetClient(nullptr);
    client_.reset();
    if (server_) server_->Stop();
    server_.reset();
}

void CKestreluxDoc::UseRemoteSource(bool remote)
{
    // Switching drops any other source shown, without returning to shownBefore_.
    ++windowReads_;
    currentSource_ = remote ? static_cast<MemorySource*>(&remoteSource_) : &localSource_;
    other_.reset();
}

void CKestreluxDoc::ShowOtherSource(std::unique_ptr<MemorySource> source)
{
    // Clearing when no other source is shown does nothing.
    if (!source && !other_) return;
    ForgetDumpWindow();
    if (source) {
        // The local or remote source is remembered only when leaving it, so replacing one other
        // source with another still returns to the original.
        if (!IsOtherSource()) shownBefore_ = currentSource_;
        other_ = std::move(source);
        currentSource_ = other_.get();
        return;
    }
    // With no remembered source, this falls back to the local one.
    currentSource_ = shownBefore_ != nullptr ? shownBefore_ : &localSource_;
    other_.reset();
    ForgetDumpWindow();
}

int CKestreluxDoc::ConnectLink(std::string_view host, std::optional<std::uint16_t> port)
{
    std::string error;
    // An unparsable host returns 0 without touching the current link, and the parse error text is
    // discarded.
    std::optional<LinkTarget> target = ParseLinkTarget(host, port.value_or(connectPort_), false, error);
    if (!target) return 0;
    return ConnectTarget(std::move(*target));
}

int CKestreluxDoc::ConnectTarget(LinkTarget target)
{
    hostText_ = target.text;
    // The new epoch makes EndWindowOfBrokenLink and ReadDumpWindow treat any window read over the
    // old link as stale.
    ++linkNumber_;
    ++linkEpoch_;
    linkProblem_.store(LinkProblem::None);
    linkStood_.store(false);
    // Nothing of an earlier link is shown as this one's.
    remoteSource_.ClearMaps();
    remoteSource_.ClearDumps();
    remoteSource_.dump.DropSpareBeyond(0);
    remoteSource_.processes.clear();
    remoteSource_.ForgetShownDigits();
    // The window address belongs to the link being replaced only when the remote source is
    // current.
    if (!IsLocalSource()) dumpAddress_ = kNoAddress;
    return client_->ConnectTo(std::move(target));
}

void CKestreluxDoc::OnRemoteLinkProblem(LinkProblem problem, const std::string& detail)
{
    {
        // The detail is held under a lock while the problem itself is atomic, and the detail is
        // stored first.
        const std::lock_guard guard(problemLock_);
        problemDetail_ = detail;
    }
    linkProblem_.store(problem);
}

std::string CKestreluxDoc::RemoteFailureLine() const
{
    const RemoteOutcome outcome = remoteSource_.LastOutcome();
    if (outcome == RemoteOutcome::Answered) return {};
    return EscapeTerminalText(hostText_) + ": " + remoteSource_.OutcomeText(outcome);
}

std::string CKestreluxDoc::LastLinkProblemDetail() const
{
    const std::lock_guard guard(problemLock_);
    return problemDetail_;
}

bool CKestreluxDoc::EndWindowOfBrokenLink()
{
    // Returns true only when a remote window exists that was read under an earlier link epoch, and
    // that window is then forgotten.
    if (IsLocalSource() || windowEpoch_ == linkEpoch_.load() || dumpAddress_ == kNoAddress) return false;
    ForgetDumpWindow();
    return true;
}

void CKestreluxDoc::StopLink()
{
    client_->Stop();
    linkStatus_.store(LinkDown);
}

void CKestreluxDoc::ReportLinkProgress(bool done)
{
    LinkObserver* observer = observer_.load();
    // Only calls from the owning thread reach the observer. Progress steps only while the link is
    // up, but the wait indicator is updated either way.
    if (observer == nullptr || std::this_thread::get_id() != ownerThread_) return;
    if (linkStatus_.load() == LinkUp) observer->StepLinkProgress(done);
    observer->OnRemoteWait(!done);
}

void CKestreluxDoc::OnRemoteLinkStatus(int status)
{
    switch (status) {
        case LinkDown:
            // Advancing the epoch marks the current remote window as read over a broken link.
            ++linkEpoch_;
            linkStatus_.store(LinkDown);
            if (LinkObserver* observer = observer_.load(); observer != nullptr)
                observer->OnLinkBroken(linkNumber_.load());
            break;
        case LinkUp:
            linkProblem_.store(LinkProblem::None);
            linkStood_.store(true);
            linkStatus_.store(LinkUp);
            break;
        case LinkConnecting:
            // Connecting only updates the status and keeps any recorded problem, so LinkStatusText
            // can report an unknown host.
            linkStatus_.store(static_cast<LinkStatus>(status));
            break;
        default:
            break;
    }
}

// Clears only the current source's maps and dumps, and always reports 1.
int CKestreluxDoc::ReleaseAll()
{
    ++windowReads_;
    currentSource_->ClearMaps();
    currentSource_->ClearDumps();
    return 1;
}

void CKestreluxDoc::LabelRemoteRegions()
{
    // A local walk labels its regions itself; a peer's map carries no labels.
    if (!IsLocalSource()) FetchRemoteRegionLabels(remoteSource_);
}

int CKestreluxDoc::SelectOrRefreshProcess(ProcessId id)
{
    MemorySource& source = *currentSource_;
    if (id != 0) {
        // Another process starts a new window: bytes of the old one compared with the new one
        // would mark differences between two processes as changes.
        if (id != source.GetSelectedProcess()) ForgetDumpWindow();
        // A selection with an id always starts from empty maps, even for the process already
        // selected.
        source.ClearMaps();
        (void)source.SelectProcess(id);
        LabelRemoteRegions();
        return 1;
    }
    const ProcessId selected = source.GetSelectedProcess();
    if (selected == 0) return 0;
    // A refresh with id 0 rotates the maps rather than clearing them, then selects the same
    // process again. With none selected it returns 0.
    source.RotateMaps();
    (void)source.SelectProcess(selected);
    LabelRemoteRegions();
    return 1;
}

std::uint32_t CKestreluxDoc::RefreshProcessList()
{
    return currentSource_->RefreshProcessList();
}

void CKestreluxDoc::ForgetDumpWindow()
{
    ++windowReads_;
    currentSource_->ClearDumps();
    currentSource_->dump.DropSpareBeyond(0);
    dumpAddress_ = kNoAddress;
}

int CKestreluxDoc::ReadDumpWindow(Address address)
{
    MemorySource& source = *currentSource_;
    // The no-address mark (a gone region) names no window; on x86-64 it may be live memory.
    if (address == kNoAddress) {
        ForgetDumpWindow();
        return 0;
    }
    ++windowReads_;
    // A window read over a link that has broken or been replaced since is no window of this one.
    const std::uint64_t epoch = linkEpoch_.load();
    // The same address is a refresh that rotates the previous dump, so changes can be compared. A
    // different address, or a remote window from an older link epoch, starts over. For example,
    // reading 0x1000 twice rotates on the second call, but after a reconnect the same 0x1000 is
    // cleared instead.
    const bool newWindow = address != dumpAddress_ || (!IsLocalSource() && windowEpoch_ != epoch);
    if (newWindow) {
        source.ClearDumps();
    } else {
        source.RotateDump();
    }
    const int result = source.ReadRegion(address);
    // The window left behind may have been far larger: its storage goes back to the system.
    if (newWindow) source.dump.DropSpareBeyond(source.dump.current.length());
    dumpAddress_ = address;
    windowEpoch_ = epoch;
    // Any result other than 1 reports failure, but the window address and epoch are still
    // recorded.
    return result == 1 ? 1 : 0;
}

int CKestreluxDoc::GetDumpRange(Address& low, Address& high) const
{
    const DumpImage& image = currentSource_->dump.current;
    low = dumpAddress_;
    // high is one past the last byte. The range is set even when the image does not own its bytes,
    // in which case 0 is returned.
    high = dumpAddress_ + image.length();
    return image.Owns() ? 1 : 0;
}

int CKestreluxDoc::WriteValues(Address address, std::span<const std::uint16_t> values)
{
    // Empty or oversized input writes nothing and returns 0.
    if (values.empty() || values.size() > kMaxWriteValues) return 0;
    std::vector<WritePair> pairs(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // 0xFFFF marks a byte to leave unwritten, giving flag 0. Any other value writes its low
        // byte, so 0x01AB writes 0xAB.
        pairs[i].flag = values[i] != 0xFFFF ? 1 : 0;
        pairs[i].value = static_cast<std::uint8_t>(values[i] & 0xFF);
    }
    return currentSource_->WriteBytes(address, pairs);
}

int CKestreluxDoc::GetModuleLine(Address address, std::string& text) const
{
    // Modules match only by exact start address, not by containment.
    for (const auto& module : currentSource_->modules) {
        if (module.start == address) {
            FormatModuleLine(module, text, currentSource_->AddressDigits());
            return 1;
        }
    }
    return 0;
}

int CKestreluxDoc::GetRegionLine(Address address, std::string& text) const
{
    for (const auto& entry : currentSource_->regions) {
        if (entry.baseAddress == address) {
            FormatRegionLine(entry, text, currentSource_->AddressDigits());
            return 1;
        }
    }
    return 0;
}

int CKestreluxDoc::GetPropertyRow(Address address, int row, std::string& name, std::string& value) const
{
    for (const auto& entry : currentSource_->regions) {
        if (entry.baseAddress == address) {
            std::string rowName;
            std::string rowValue;
            // The row is formatted into locals, so name and value change only on success.
            if (!FormatPropertyRow(entry, row, rowName, rowValue, currentSource_->AddressDigits())) return 0;
            name = std::move(rowName);
            value = std::move(rowValue);
            return 1;
        }
    }
    return 0;
}

std::string CKestreluxDoc::LinkStatusText() const
{
    switch (linkStatus_.load()) {
        case LinkUp:
            return hostText_;
        case LinkConnecting:
            // A name that does not exist will not start to: say so rather than look busy.
            if (linkProblem_.load() == LinkProblem::HostNotFound) {
                return std::string(StringOrEmpty(sid::kLinkHostNotFoundText));
            }
            return std::string(StringOrEmpty(sid::kLinkConnectingText));
        case LinkDown:
        default:
            return std::string(StringOrEmpty(sid::kLinkDownText));
    }
}

}  // namespace kx
