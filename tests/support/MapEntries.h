#pragma once

#include "memory/Records.h"

namespace kx::test {

// A module entry whose handle is its start.
inline ModuleEntry ModuleAt(Address start, Address size, const char* path = "/lib/x.so")
{
    ModuleEntry m;
    m.moduleHandle = m.start = start;
    m.size = size;
    m.path.Set(path);
    return m;
}

// A committed private read-write region that is its own allocation.
inline RegionEntry RegionAt(Address base, Address size)
{
    RegionEntry r;
    r.baseAddress = r.allocationBase = base;
    r.type = region::kTypePrivate;
    r.state = region::kStateCommit;
    r.protect = region::kReadWrite;
    r.size = size;
    return r;
}

}  // namespace kx::test
