#!/usr/bin/env bash
# Installs what is missing, builds everything with sanitizers (Debug) and runs every test under them.
#   scripts/sanitize.sh thread|address [ctest options...]
#   thread:  ThreadSanitizer, in build/tsan, with the suppressions of tests/tsan-suppressions.txt (races wholly
#            inside Qt and the system libraries under it, which are not built with ThreadSanitizer)
#   address: AddressSanitizer and UndefinedBehaviorSanitizer, in build/asan, with the leak suppressions of
#            tests/lsan-suppressions.txt (memory that system libraries such as fontconfig keep to the end) and
#            those of tests/asan-suppressions.txt (C library calls of system libraries, such as libxkbcommon-x11,
#            that the strict string checks stop)
# CC and CXX choose the compiler (gcc unless set); BUILD_DIR and JOBS override the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
thread)
    SANITIZE=thread
    DEFAULT_DIR=build/tsan
    ;;
address)
    SANITIZE=address,undefined
    DEFAULT_DIR=build/asan
    ;;
*)
    echo "usage: $0 thread|address [ctest options...]" >&2
    exit 2
    ;;
esac
shift

./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-$DEFAULT_DIR}
JOBS=${JOBS:-$(nproc)}

# Every sanitizer report fails the test it comes from; the test binaries also run while the build lists
# their tests, so the options hold for the build as well.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan-suppressions.txt second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt print_suppressions=0 ${LSAN_OPTIONS:-}"
# The caller's ASAN_OPTIONS replace our defaults, but the suppressions are passed either way.
export ASAN_OPTIONS="suppressions=$PWD/tests/asan-suppressions.txt:${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# ThreadSanitizer keeps its shadow memory at fixed addresses; with the address-space randomisation of newer
# kernels a library can land there and the runtime stops with "unexpected memory mapping". The build and the
# tests run without randomisation for it (the setting passes to every process they start).
RUN=()
if [ "$SANITIZE" = thread ]; then
    RUN=(setarch "$(uname -m)" -R)
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE="$SANITIZE" -DZQ_BUILD_BENCH=OFF
"${RUN[@]}" cmake --build "$BUILD_DIR" -j "$JOBS"
"${RUN[@]}" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
