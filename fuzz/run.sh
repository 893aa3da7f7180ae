#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its seed corpus.
#   fuzz/run.sh [seconds per target]   (default 30: a smoke run)
# Findings and the grown corpus go to $FUZZ_OUT (default build-fuzz/fuzz-out).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-30}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
OUT=${FUZZ_OUT:-$BUILD/fuzz-out}
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DROMWRITE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
TARGETS="object_reader endiflip setup_files flash_sequences sim_commands"
cmake --build "$BUILD" --target $(for t in $TARGETS; do echo "fuzz_$t"; done)
for t in $TARGETS; do
  case $t in
    object_reader) corpus=fuzz/corpus/reader ;;
    setup_files) corpus=fuzz/corpus/setup ;;
    flash_sequences) corpus=fuzz/corpus/sequences ;;
    sim_commands) corpus=fuzz/corpus/sim ;;
    *) corpus=fuzz/corpus/$t ;;
  esac
  mkdir -p "$OUT/$t/corpus" "$OUT/$t/artifacts"
  "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$OUT/$t/artifacts/" "$OUT/$t/corpus" "$corpus"
done
