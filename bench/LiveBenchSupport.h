#pragma once

// What the live view's benchmarks share: a 64 MiB fixture window opened in a document with the
// view in its middle, and the ticks that make its previous image whole before a warm tick.

#include <span>
#include <vector>

#include "document/KestreluxDoc.h"
#include "dumpview/DumpPaint.h"
#include "inspect/LiveView.h"
#include "support/FixtureProcess.h"

namespace kx::bench {

inline constexpr Address kLiveWindow = Address{64} << 20;
inline constexpr std::int32_t kLiveRows = 40;

struct LiveWindow {
    test::FixtureProcess fixture{600};
    Address region = 0;
    ViewState view;
    PaintInputs in;

    // Nullptr when the window is open, else what is missing.
    const char* Open(CKestreluxDoc& doc)
    {
        if (!fixture.Ready()) return "no fixture";
        region = fixture.Big(kLiveWindow);
        if (region == 0) return "the fixture did not map the window";
        if (doc.SelectOrRefreshProcess(fixture.Pid()) != 1 || doc.ReadDumpWindow(region) != 1 ||
            doc.CurrentSource().dump.current.length() != kLiveWindow)
            return "cannot read the window";
        view.visibleLines = kLiveRows;
        in.dump = &doc.CurrentSource().dump;
        in.dumpAddress = region;
        in.addressDigits = 12;
        in.v = static_cast<std::uint32_t>(kLiveWindow / 2 / view.bytesPerLine);
        in.visibleLines = kLiveRows;
        in.clipHeight = 12 + 12 * kLiveRows;
        PaintList first;
        PaintDump(view, in, first);
        return nullptr;
    }

    // Ticks until the window's previous image is whole, as a warm tick finds it; false when a
    // read fails. Returns the ticks it took in ticks.
    bool Warm(RangeReader& reader, LiveView& live, DumpBuffer& dump, int& ticks) const
    {
        const LiveRange range = PlanLiveRead(view, kLiveWindow);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length));
        for (ticks = 0; dump.previous.length() < kLiveWindow; ++ticks) {
            if (!reader.Read(region + range.start, bytes) || !live.Apply(dump, range.start, bytes)) return false;
        }
        return true;
    }
};

}  // namespace kx::bench
