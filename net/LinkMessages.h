#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kx {

// The link's own control bodies (little-endian 32-bit words):
//   keep-alive  0x0000: type
//   hello       0x0001: type, version (1), flags (bit 0: the client speaks the wide requests), 0
//   hello ack   0x8001: type, version (1), flags (bit 0), address bits of the serving machine
inline constexpr std::uint32_t kMsgKeepAliveType = 0x0000;
inline constexpr std::uint32_t kMsgHelloType = 0x0001;
inline constexpr std::uint32_t kMsgHelloAckType = 0x8001;
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint32_t kHelloWide = 1;
inline constexpr std::size_t kHelloSize = 16;
static_assert(kHelloSize == 4 * sizeof(std::uint32_t));

[[nodiscard]] inline std::uint32_t ReadWord(const std::uint8_t* body, std::size_t offset)
{
    return static_cast<std::uint32_t>(body[offset]) | static_cast<std::uint32_t>(body[offset + 1]) << 8 |
           static_cast<std::uint32_t>(body[offset + 2]) << 16 | static_cast<std::uint32_t>(body[offset + 3]) << 24;
}
[[nodiscard]] inline std::uint32_t ReadType(const std::uint8_t* body)
{
    return ReadWord(body, 0);
}

template <std::size_t N>
[[nodiscard]] std::array<std::uint8_t, 4 * N> EncodeWords(const std::array<std::uint32_t, N>& words)
{
    std::array<std::uint8_t, 4 * N> body{};
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t b = 0; b < 4; ++b) body[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
    return body;
}

[[nodiscard]] inline std::array<std::uint8_t, 4> EncodeKeepAlive()
{
    return EncodeWords<1>({kMsgKeepAliveType});
}
[[nodiscard]] inline std::array<std::uint8_t, kHelloSize> EncodeHello(std::uint32_t flags)
{
    return EncodeWords<4>({kMsgHelloType, kProtocolVersion, flags, 0});
}
[[nodiscard]] inline std::array<std::uint8_t, kHelloSize> EncodeHelloAck(std::uint32_t addressBits)
{
    return EncodeWords<4>({kMsgHelloAckType, kProtocolVersion, kHelloWide, addressBits});
}

}  // namespace kx
