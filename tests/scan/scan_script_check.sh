#!/usr/bin/env bash
# `./run scan`'s script in the build tree given: each run's output folder holds that run's pages
# only, each page is a PNG file, and the progress lines name the pages with their folder; Ctrl-C
# and a hang-up at its terminal, and SIGTERM sent to the script alone, end the batch as they end
# q480-scan's own; the command for the rest that the script gives runs as printed and numbers the
# pages on beside the earlier ones; nothing the script started outlives it, and the script waits
# for nothing else (a calling shell with the same PLATFORM_ROOT exported).
set -euo pipefail
script=$1 build=$2
out=$build/scan-output
scan() { Q480_BUILD_DIR=$build Q480_SHEETS=$1 "$script" -- "${@:2}"; }
fail() { echo "$*"; exit 1; }
nothing_left_running() {
  local left
  left=$(env -u PLATFORM_ROOT grep -lsxzF "PLATFORM_ROOT=$build/scan-machine" /proc/[0-9]*/environ || true)
  [ -z "$left" ] || fail "still running after the script: $(for e in $left; do tr '\0' ' ' < "${e%environ}cmdline"; echo; done)"
}
is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ]; }

progress=$(scan 2 --source ADF-Duplex --resolution 100)
nothing_left_running
case "$(echo "$progress" | head -n 1)" in
  *", $(basename "$build")/scan-output/page-001.png") ;;
  *) fail "the progress lines do not name the pages with their folder: $progress" ;;
esac
[ "$(ls "$out" | tr '\n' ' ')" = "page-001.png page-002.png page-003.png page-004.png " ] ||
  fail "first run wrote: $(ls "$out")"
scan 1 --resolution 100 >/dev/null
[ "$(ls "$out")" = "page-001.png" ] || fail "second run's folder holds: $(ls "$out" | tr '\n' ' ')"
is_png "$out/page-001.png" || fail "page-001.png is not a PNG file"

# Each signal goes once the first page is written: INT and HUP to the script's process group, as
# the terminal sends them, TERM to the script alone. The client ends the batch after the sheet
# being read (exit code 8), with every page it counts on disk and whole. Job control gives the
# script a group of its own and leaves its Ctrl-C as a terminal's foreground job has it (a
# background job of a script ignores it). The calling environment has the script's PLATFORM_ROOT,
# as after the README's by-hand block.
progress=$build/scan-signal.out errors=$build/scan-signal.err
set -m
for case in INT:group HUP:group TERM:script; do
  signal=${case%:*} target=${case#*:}
  # The last case's output goes first: the job opens its files only once it runs, and the wait for
  # its first page must not see the last case's.
  rm -f "$progress" "$errors"
  PLATFORM_ROOT=$build/scan-machine Q480_BUILD_DIR=$build Q480_SHEETS=50 "$script" -- --resolution 100 \
    > "$progress" 2> "$errors" &
  pid=$!
  for _ in $(seq 2400); do [ -s "$progress" ] && break; sleep 0.05; done
  if [ "$target" = group ]; then kill -"$signal" -- -"$pid"; else kill -"$signal" "$pid"; fi
  status=0
  wait "$pid" || status=$?
  [ "$status" = 8 ] || fail "SIG$signal to the $target: exit code $status: $(cat "$errors")"
  nothing_left_running
  ! grep -q "still running" "$errors" || fail "SIG$signal: the script waited for what it did not start: $(cat "$errors")"
  sheets=$(sed -n -E 's/^q480-scan: scan cancelled after sheet ([0-9]+) .*/\1/p' "$errors")
  [ -n "$sheets" ] || fail "SIG$signal: $(cat "$errors")"
  [ "$(ls "$out" | wc -l)" = "$sheets" ] || fail "SIG$signal: $sheets sheets scanned, pages: $(ls "$out" | tr '\n' ' ')"
  for page in "$out"/*; do is_png "$page" || fail "SIG$signal: $page is not a PNG file"; done
done

# The command for the rest under ./run scan, run as printed (this script for ./run scan): a full
# feeder of 50 sheets, numbered on after the pages kept.
rest=$(sed -n 's/^\.\/run scan: .*; to scan the rest: \(.*\) (a new run .*/\1/p' "$errors")
case "$rest" in
  *"./run scan -- "*"--batch-start=$((sheets + 1))") ;;
  *) fail "no command for the rest under ./run scan: $(cat "$errors")" ;;
esac
eval "${rest/.\/run scan/\"\$script\"}" > "$progress" 2> "$errors" || fail "the rest: $(cat "$errors")"
nothing_left_running
expected=$(seq -f 'page-%03g.png' 1 $((sheets + 50)) | tr '\n' ' ')
[ "$(ls "$out" | tr '\n' ' ')" = "$expected" ] || fail "after the rest the folder holds: $(ls "$out" | tr '\n' ' ')"
for page in "$out"/*; do is_png "$page" || fail "after the rest: $page is not a PNG file"; done
rm -f "$progress" "$errors"
