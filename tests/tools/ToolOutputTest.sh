#!/bin/sh
# The build tools report every failure of their output, the final flush included, with a message and a
# non-zero exit, and leave no half-written or temporary file behind.
#
#   ToolOutputTest.sh <zqfxfirmware> <zqfwimages> <zqlogdecode>
set -u
fx=$1
fw=$2
decode=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zq-tools-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# expect <exit code wanted> <text wanted in stderr> <command...>
expect() {
    want=$1
    text=$2
    shift 2
    "$@" 2>"$work/stderr"
    got=$?
    if [ "$want" = nonzero ] && [ "$got" -eq 0 ] || [ "$want" != nonzero ] && [ "$got" -ne "$want" ]; then
        echo "FAIL: $*: exit $got, wanted $want"
        failures=$((failures + 1))
    fi
    if [ -n "$text" ] && ! grep -qF -- "$text" "$work/stderr"; then
        echo "FAIL: $*: no \"$text\" in:"
        cat "$work/stderr"
        failures=$((failures + 1))
    fi
}

# A missing folder, a folder in the file's place, and a file-size limit of 1 KB (ulimit -f, with the
# signal that would end the tool ignored).
expect 1 "Cannot save file \"$work/missing/fx.hex\": the folder does not exist" "$fx" "$work/missing/fx.hex"
mkdir "$work/fx.hex"
expect 1 "Cannot save file \"$work/fx.hex\": a folder has that name" "$fx" "$work/fx.hex"
echo old >"$work/full.hex"
expect 1 "Cannot save file \"$work/full.hex\": the file is larger than this process may write" \
    sh -c 'trap "" XFSZ; ulimit -f 1; exec "$0" "$1"' "$fx" "$work/full.hex"
[ "$(cat "$work/full.hex")" = old ] || { echo "FAIL: the old file was not kept"; failures=$((failures + 1)); }
expect 0 "" "$fx" "$work/fine.hex"

# zqfwimages makes its folder; a file in the folder's place stops it.
: >"$work/notafolder"
expect 1 "Cannot save file \"$work/notafolder/main.bin\": the folder does not exist" "$fw" "$work/notafolder"
expect 1 "the file is larger than this process may write" sh -c 'trap "" XFSZ; ulimit -f 1; exec "$0" "$1"' "$fw" "$work/images"

if ls -a "$work" "$work/images" | grep -q '\.tmp$'; then
    echo "FAIL: a temporary file was left behind"
    failures=$((failures + 1))
fi

# zqlogdecode writes to its standard output: a full device shows only at the final flush. A log file of a
# header and no records decodes fine otherwise.
printf '\001\000\000\000\000\000\000\000\000\000\000\000\000\000' >"$work/empty.log"
expect 0 "" "$decode" "$work/empty.log"
if [ -w /dev/full ]; then
    expect 1 "zqlogdecode: cannot write the output" sh -c 'exec "$0" "$1" >/dev/full' "$decode" "$work/empty.log"
else
    echo "note: /dev/full is missing here; the full-output case was not run"
fi

[ "$failures" -eq 0 ] && echo "all tool output checks passed"
exit "$failures"
