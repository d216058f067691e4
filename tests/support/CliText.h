#pragma once

#include <string>

#include "document/Descriptions.h"

namespace kx::test {

// An address as the command line prints and takes it on this 64-bit build.
inline std::string Hex(Address a)
{
    return FormatAddress(a, 12);
}

}  // namespace kx::test
