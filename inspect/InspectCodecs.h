#pragma once

// The decoders and encoders behind the inspector's type table (InspectTypes.cpp lists them).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "inspect/InspectTypes.h"

namespace kx::inspect_codec {

// Characters (InspectChars.cpp).
Decoded DecodeUtf8(std::span<const std::uint8_t> bytes, const InspectOptions& options);
Encoded EncodeUtf8(std::string_view text, const InspectOptions& options);
Decoded DecodeUtf16(std::span<const std::uint8_t> bytes, const InspectOptions& options);
Encoded EncodeUtf16(std::string_view text, const InspectOptions& options);
Decoded DecodeCp932(std::span<const std::uint8_t> bytes, const InspectOptions& options);
Encoded EncodeCp932(std::string_view text, const InspectOptions& options);

// Shared by InspectTypes.cpp and InspectChars.cpp.
[[nodiscard]] std::string_view Trim(std::string_view text);
// "%0*X" of value with digits digits.
[[nodiscard]] std::string HexText(std::uint64_t value, int digits);
[[nodiscard]] inline Encoded Refused(EncodeError error)
{
    Encoded e;
    e.error = error;
    return e;
}

}  // namespace kx::inspect_codec
