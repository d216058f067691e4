#!/usr/bin/env bash
# Builds the libFuzzer target with Debian's clang (apt-get install clang-14 libclang-rt-14-dev).
# The regular build does not need clang: it replays tests/fuzz/corpus as the ctest test
# net_fuzz_replay.
#
#   bash tests/fuzz/build.sh                      # -> build/fuzz/kx_net_fuzz
#   mkdir -p build/fuzz/found
#   nice -n 10 build/fuzz/kx_net_fuzz -jobs=1 -max_total_time=600 -rss_limit_mb=2048 \
#       build/fuzz/found tests/fuzz/corpus
#
# New inputs land in build/fuzz/found; copy small interesting ones into tests/fuzz/corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out"
cxx="${CXX_FUZZ:-clang++-14}"
sources=(
  tests/fuzz/net_fuzz.cpp
  net/Wire.cpp net/FrameReassembler.cpp net/ServerDispatch.cpp net/RemoteMemorySource.cpp
  net/NetServer.cpp net/NetConnection.cpp net/NetStream.cpp net/SendQueue.cpp net/ServerLog.cpp
  net/PeerAccess.cpp net/LinkTarget.cpp net/JobSlot.cpp
  platform/Socket.cpp platform/SocketOwner.cpp platform/PassPipe.cpp ui/TerminalText.cpp
  memory/LocalMemorySource.cpp memory/MemorySource.cpp memory/DumpBuffer.cpp memory/MappingDetail.cpp net/RangeReadWire.cpp
  tests/support/FakeProcessServices.cpp tests/support/LoopbackLink.cpp
)
cd "$root"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -pthread "${sources[@]}" -o "$out/kx_net_fuzz"
echo "$out/kx_net_fuzz"
