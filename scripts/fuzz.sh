#!/usr/bin/env bash
# Builds one fuzz target (clang, libFuzzer, address and undefined-behaviour sanitizers) and runs it for the
# given number of seconds, starting from its checked-in seeds (tests/fuzz/seeds/TARGET). Findings and the
# inputs the run adds stay under $BUILD_DIR/fuzz-work/TARGET; the program folder of the run is removed.
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   TARGET: one of tests/fuzz/seeds/*: ilda, kra, plt, lpc, frame_record, workspace, ini, bt_sequence, krf,
#           les, hex, firmware_image, clipboard, status_stream, sys_area, log, command_replies
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(ls tests/fuzz/seeds | tr '\n' ' ')
if [ $# -lt 2 ] || [ ! -d "tests/fuzz/seeds/$1" ]; then
    echo "usage: $0 TARGET SECONDS [libFuzzer options...]  (TARGET: $targets)" >&2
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
# The target makes its program folder in TMPDIR and removes it when it ends normally; a crash or a kill
# leaves it, so the whole TMPDIR of the run goes when this script ends, however it ends.
RUN_TMP=$(mktemp -d "${TMPDIR:-/tmp}/zq-fuzz-run-XXXXXX")
trap 'rm -rf "$RUN_TMP"' EXIT
export TMPDIR=$RUN_TMP
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# New inputs go to the first folder; the seeds are only read.
"$BUILD_DIR/tests/fuzz/fuzz_$TARGET" -max_total_time="$RUN_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$WORK/findings/" "$@" "$WORK/corpus" "tests/fuzz/seeds/$TARGET"
