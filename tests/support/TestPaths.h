#pragma once

// Paths of the programs the tests start, fixed by the build.
namespace kx::test {
inline constexpr const char* kFixturePath = KX_FIXTURE_PATH;
inline constexpr const char* kTestLibPath = KX_TESTLIB_PATH;
inline constexpr const char* kCliPath = KX_CLI_PATH;
}  // namespace kx::test
