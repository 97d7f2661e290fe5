#!/usr/bin/env bash
# `./run scan`'s script in the build tree given: each run's output folder holds that run's pages
# only, each page is a PNG file, and the progress lines name the pages with their folder; Ctrl-C
# and a hang-up at its terminal end the batch as they end q480-scan's own; nothing the script
# started outlives it.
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

# The signal goes to the script's process group, as the terminal sends it, once the first page is
# written; the client ends the batch after the sheet being read (exit code 8), with every page it
# counts on disk and whole. Job control gives the script a group of its own and leaves its
# Ctrl-C as a terminal's foreground job has it (a background job of a script ignores it).
progress=$build/scan-signal.out errors=$build/scan-signal.err
set -m
for signal in INT HUP; do
  Q480_BUILD_DIR=$build Q480_SHEETS=50 "$script" -- --resolution 100 > "$progress" 2> "$errors" &
  pid=$!
  for _ in $(seq 2400); do [ -s "$progress" ] && break; sleep 0.05; done
  kill -"$signal" -- -"$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" = 8 ] || fail "SIG$signal: exit code $status: $(cat "$errors")"
  nothing_left_running
  sheets=$(sed -n -E 's/^q480-scan: scan cancelled after sheet ([0-9]+) .*/\1/p' "$errors")
  [ -n "$sheets" ] || fail "SIG$signal: $(cat "$errors")"
  [ "$(ls "$out" | wc -l)" = "$sheets" ] || fail "SIG$signal: $sheets sheets scanned, pages: $(ls "$out" | tr '\n' ' ')"
  for page in "$out"/*; do is_png "$page" || fail "SIG$signal: $page is not a PNG file"; done
done
rm -f "$progress" "$errors"
