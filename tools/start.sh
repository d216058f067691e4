#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the release and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release
cmake --build --preset release --target kestrelux kestrelux-cli
if [ -x build/release/kestrelux ]; then
  exec build/release/kestrelux "$@"
fi
exec build/release/kestrelux-cli --help
