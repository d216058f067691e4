/*
 * Implements the snapshot command and the process opening it shares with other commands.
 * RunSnapshotCommand checks its arguments, then OpenLiveProcess walks the process either through
 * the document's remote source or its local one, and fills a LiveProcess with name, map and
 * reader. The map goes into a SnapshotPlan, which may be narrowed to one module's range, and
 * WriteSnapshot runs under a JobControl. While the write runs, InterruptCancels turns SIGINT and
 * SIGTERM into a cancel through a watcher thread. Afterwards the counts, the regions too large to
 * save and the unreadable regions are reported on stderr.
 */
#include "app/CliSnapshot.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <ostream>
#include <thread>

#include "document/Descriptions.h"
#include "document/KestreluxDoc.h"
#include "memory/JobControl.h"
#include "platform/ProcfsProcessServices.h"
#include "snapshot/SnapshotWriter.h"

namespace kx::cli {

namespace {

// Written only by the signal handler and read by the watcher thread; each InterruptCancels resets
// it to 0, so a signal from an earlier job cannot cancel a new one.
volatile sig_atomic_t gInterrupted = 0;

// The handler only sets the flag; JobControl::Cancel is called from the watcher thread, never from
// signal context.
void OnInterrupt(int)
{
    gInterrupted = 1;
}

// SIGINT and SIGTERM cancel the job instead of ending the program, so a cancelled write still
// removes its temporary file. The handlers are put back when it goes.
class InterruptCancels {
public:
    explicit InterruptCancels(JobControl& job) : job_(job)
    {
        gInterrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // A failed sigaction is ignored, and that signal then keeps its previous handling for the
        // whole write.
        static_cast<void>(sigaction(SIGINT, &action, &oldInt_));
        static_cast<void>(sigaction(SIGTERM, &action, &oldTerm_));
        // Polls every 20 ms, so a cancel reaches the job up to about 20 ms after the signal; while
        // the flag stays set, Cancel is called again on each poll.
        watcher_ = std::thread([this] {
            while (!stop_.load()) {
                if (gInterrupted != 0) job_.Cancel();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // The watcher is stopped and joined before the old handlers return, so it never touches the
    // job after this object is gone.
    ~InterruptCancels()
    {
        stop_.store(true);
        watcher_.join();
        static_cast<void>(sigaction(SIGINT, &oldInt_, nullptr));
        static_cast<void>(sigaction(SIGTERM, &oldTerm_, nullptr));
    }
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    JobControl& job_;
    // The actions in place before construction, put back by the destructor.
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// More than 8 address digits is taken as a 48-bit address space, anything else as 32-bit; for
// example, 12 digits gives 48.
int BitsOf(const MemorySource& source)
{
    return source.AddressDigits() > 8 ? 48 : 32;
}

// The module named NAME: its path, or the last part of it.
const ModuleEntry* FindModule(const std::vector<ModuleEntry>& modules, std::string_view name)
{
    // The first module in list order wins. NAME matches either the whole path or the part after
    // the last slash, so "/usr/lib/libc.so.6" is found by that text or by "libc.so.6". A NAME
    // containing a slash can only match a whole path.
    for (const ModuleEntry& m : modules) {
        const std::string_view path = m.path.View();
        const auto slash = path.rfind('/');
        const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (path == name || base == name) return &m;
    }
    return nullptr;
}

}  // namespace

// Returns true with `out` filled, or false after one line on err, with `status` set to
// failureStatus; status is untouched on success. The name lookup comes first in both branches, so
// a process that is gone or not permitted is reported before any map is built.
bool OpenLiveProcess(CommandContext& context, ProcessId pid, LiveProcess& out, int failureStatus, int& status)
{
    CKestreluxDoc& doc = context.doc;
    out.pid = pid;
    if (context.remote) {
        MemorySource& source = doc.CurrentSource();
        if (source.GetProcessName(pid, out.name) != 1) {
            status = Fail(context.err, failureStatus,
                          "process " + std::to_string(pid) + " cannot be opened on the remote machine (gone, or no rights there)");
            return false;
        }
        (void)doc.SelectOrRefreshProcess(pid);
        out.regions = source.regions;
        out.modules = source.modules;
        out.reader = source.OpenRangeReader();
        out.addressBits = BitsOf(source);
    } else {
        LocalMemorySource& source = doc.LocalSource();
        if (source.GetProcessNameOf(pid, out.name) != 1) {
            status = Fail(context.err, failureStatus, DescribeOpenFailure(pid));
            return false;
        }
        // The result is ignored for the same reason: an empty map is caught below.
        static_cast<void>(source.BuildMemoryMap(pid, out.regions, out.modules));
        out.reader = source.OpenRangeReaderFor(pid);
        out.addressBits = BitsOf(source);
    }
    // Both branches end here, and an empty map is treated like a process whose memory cannot be
    // walked.
    if (out.regions.empty() || !out.reader) {
        status = Fail(context.err, failureStatus, "cannot walk the memory of process " + std::to_string(pid));
        return false;
    }
    return true;
}

int RunSnapshotCommand(const std::vector<std::string>& args, CommandContext& context)
{
    std::ostream& err = context.err;
    // Only two shapes are accepted: exactly PID FILE, or PID FILE --module NAME with the option in
    // fourth place; anything else is a usage error.
    const bool withModule = args.size() == 5 && args[3] == "--module";
    if (args.size() != 3 && !withModule) return Fail(err, kExitUsage, "usage: snapshot PID FILE [--module NAME]");
    const auto pid = ParsePid(args[1]);
    if (!pid) return Fail(err, kExitUsage, "invalid process id '" + Shown(args[1]) + "' (a decimal number above 0)");
    int status = 0;
    LiveProcess process;
    if (!OpenLiveProcess(context, *pid, process, kExitFailure, status)) return status;

    snapshot::SnapshotPlan plan;
    plan.header.processId = *pid;
    plan.header.processName.Set(process.name);
    // Wall-clock seconds since the epoch, taken when the plan is built, not when the write ends.
    plan.header.time = static_cast<std::int64_t>(std::time(nullptr));
    plan.header.addressBits = process.addressBits;
    plan.regions = process.regions;
    plan.modules = process.modules;
    if (withModule) {
        const ModuleEntry* module = FindModule(process.modules, args[4]);
        if (module == nullptr) {
            return Fail(err, kExitFailure,
                        "process " + std::to_string(*pid) + " has no module named '" + Shown(args[4]) + "'");
        }
        // The scope is the module's range, running from its start to one past its last byte.
        plan.scopeLow = module->start;
        plan.scopeHigh = module->start + module->size;
    }
    JobControl job;
    snapshot::SnapshotWriteResult result;
    {
        // The interrupt scope ends right after the write, so the usual signal handling is back
        // before anything is reported.
        InterruptCancels interrupts(job);
        result = snapshot::WriteSnapshot(args[2], plan, *process.reader, job);
    }
    // A cancel is checked before the error, because a cancelled write is reported as not written
    // rather than by its error text.
    if (result.cancelled) return Fail(err, kExitFailure, "interrupted; " + Shown(args[2]) + " was not written");
    if (!result.ok) return Fail(err, kExitFailure, result.error);

    const int digits = AddressDigitsForBits(process.addressBits);
    err << "kestrelux-cli: saved " << result.regionsSaved << " regions, " << result.bytesSaved << " bytes ("
        << result.fileBytes << " bytes in " << Shown(args[2]) << "); " << result.unreadable.size()
        << " unreadable regions\n";
    std::string line;
    // Each base is matched to the process's map to print the region's line; a base that matches no
    // region prints nothing. kMaxSavedRegion >> 30 shows the limit in whole GiB.
    for (const Address base : result.tooLarge) {
        for (const RegionEntry& r : process.regions) {
            if (r.baseAddress != base) continue;
            FormatRegionLine(r, line, digits);
            err << "kestrelux-cli: not saved (larger than " << (snapshot::kMaxSavedRegion >> 30) << " GiB): " << line
                << '\n';
        }
    }
    for (const snapshot::UnreadableRegion& u : result.unreadable) {
        for (const RegionEntry& r : process.regions) {
            if (r.baseAddress != u.base) continue;
            FormatRegionLine(r, line, digits);
            err << "kestrelux-cli: unreadable: " << line;
            // A region that failed part way still had its first savedBytes bytes written.
            if (u.savedBytes != 0) err << " (the first " << u.savedBytes << " bytes saved)";
            err << '\n';
        }
    }
    return kExitOk;
}

}  // namespace kx::cli
