#!/usr/bin/env bash
# Builds one fuzz target (clang, libFuzzer, address and undefined-behaviour sanitizers) and runs it for the
# given number of seconds. Findings and the corpus stay under $BUILD_DIR/fuzz-work/TARGET.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   TARGET: ilda, kra, plt, lpc or frame_record
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
    echo "usage: $0 TARGET SECONDS [libFuzzer options...]  (TARGET: ilda, kra, plt, lpc, frame_record)" >&2
    exit 2
fi
TARGET=$1
RUN_SECONDS=$2
shift 2
BUILD_DIR=${BUILD_DIR:-build/fuzz}
JOBS=${JOBS:-4}

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZQ_FUZZ=ON -DZQ_SANITIZE=address,undefined -DZQ_BUILD_BENCH=OFF
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "fuzz_$TARGET"

WORK="$BUILD_DIR/fuzz-work/$TARGET"
mkdir -p "$WORK/corpus" "$WORK/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$BUILD_DIR/tests/fuzz/fuzz_$TARGET" -max_total_time="$RUN_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$WORK/findings/" "$@" "$WORK/corpus"
