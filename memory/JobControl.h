#pragma once

#include <atomic>
#include <cstdint>

namespace kx {

// Progress and cancel of a long job (a search, a snapshot, a scan) as plain values: the engine
// adds to `done` and checks `cancelled` at every window; whoever shows it (a progress bar, a
// line on stderr, a frame to a peer) reads the numbers and sets the flag. Shared between the
// job's thread and its watcher.
struct JobControl {
    std::atomic<std::uint64_t> done{0};   // bytes done
    std::atomic<std::uint64_t> total{0};  // bytes to do, once known
    std::atomic<bool> cancelled{false};

    [[nodiscard]] bool Cancelled() const { return cancelled.load(std::memory_order_relaxed); }
    void Cancel() { cancelled.store(true, std::memory_order_relaxed); }
    void Add(std::uint64_t bytes) { done.fetch_add(bytes, std::memory_order_relaxed); }
};

}  // namespace kx
