#!/usr/bin/env bash
# Builds the snapshot reader's libFuzzer target with Debian's clang (apt-get install clang-14
# libclang-rt-14-dev). The regular build replays tests/fuzz/snapshot_corpus as the ctest test
# snapshot_fuzz_replay.
#
#   bash tests/fuzz/snapshot_build.sh              # -> build/fuzz/kx_snapshot_fuzz
#   mkdir -p build/fuzz/snapshot_found
#   nice -n 10 build/fuzz/kx_snapshot_fuzz -jobs=1 -max_total_time=600 -rss_limit_mb=2048 \
#       build/fuzz/snapshot_found tests/fuzz/snapshot_corpus
#
# The first byte of an input picks the mode (odd: checksums rewritten before opening); a seed
# is a snapshot file with one byte in front. New inputs land in build/fuzz/snapshot_found; merge
# them into the corpus with -merge=1.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out"
cxx="${CXX_FUZZ:-clang++-14}"
sources=(
  tests/fuzz/snapshot_fuzz.cpp
  snapshot/SnapshotFormat.cpp snapshot/SnapshotFile.cpp net/Wire.cpp document/Descriptions.cpp
)
cd "$root"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${sources[@]}" -lzstd -lxxhash -o "$out/kx_snapshot_fuzz"
echo "$out/kx_snapshot_fuzz"
