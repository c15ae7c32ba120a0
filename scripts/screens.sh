#!/usr/bin/env bash
# Builds the tests and writes the screenshot of every window and control panel (the ctest label "screens").
# The pictures go to $ZUDORAQV3_SCREENS, else to screens/ in the build folder; the main window's is also copied
# to docs/main-window.png, the picture the README shows.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-3}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Debug}
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" -L screens --output-on-failure -j "$JOBS"
SCREENS=${ZUDORAQV3_SCREENS:-$(cd "$BUILD_DIR" && pwd)/screens}
cp "$SCREENS/TMainForm.png" docs/main-window.png
echo "Screenshots are in $SCREENS:"
ls -1 "$SCREENS"
echo "The main window's is copied to docs/main-window.png"
