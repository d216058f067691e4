#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan --timeout 300
