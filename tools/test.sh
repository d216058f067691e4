#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings as errors) and runs every test, then the core suite again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan --timeout 300
# The routines that several threads share run again under ThreadSanitizer (the core suite).
cmake --preset tsan -DKX_BUILD_GUI=OFF
cmake --build --preset tsan
ctest --preset tsan --timeout 300
