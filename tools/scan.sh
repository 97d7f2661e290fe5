#!/usr/bin/env bash
# ./run scan: the main job on the emulated scanner. Sets up a fresh machine root with the
# scanner installed and the stack registered, starts the emulator daemon with sheets in its
# feeder and the HAL service, and runs q480-scan (options after "--" are passed on to it).
#   Q480_SHEETS      sheets in the feeder (5 when not set)
#   Q480_BUILD_DIR   the build tree whose programs run, and where the machine root and the pages
#                    go (build/ when not set)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${Q480_BUILD_DIR:-$PWD/build}
bin=$build/bin
[ "${1:-}" = "--" ] && shift

export PLATFORM_ROOT=$build/scan-machine
rm -rf "$PLATFORM_ROOT"
mkdir -p "$PLATFORM_ROOT"
# The scanner and the HAL service copy of instance 0000, registered as a service.
"$bin/q480-machine-setup" install >/dev/null
copy=scanhalsvc_0000_0
# The maker's platform components and the in-process HAL, as their installations register them.
for server in libcvndiagconfig.so libznrmemmgr.so scanhalinproc.so; do
  "$bin/q480-regsvr" "$bin/$server"
done

emulator=""
# Waits (ten seconds at most) until no process of this machine root is left: what the service
# started (the session class) ends once the service has gone.
wait_for_the_root_to_empty() {
  for _ in $(seq 100); do
    env -u PLATFORM_ROOT grep -qsxzF "PLATFORM_ROOT=$PLATFORM_ROOT" /proc/[0-9]*/environ || return 0
    sleep 0.1
  done
}
stop_all() {
  "$bin/q480-sc" stop "$copy" >/dev/null 2>&1 || true
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null
  wait_for_the_root_to_empty
  return 0
}
trap stop_all EXIT
# The emulator runs in a session of its own, as the service does, so the terminal's Ctrl-C and
# hang-up reach the client alone.
setsid "$bin/q480-emulator" --sheets "${Q480_SHEETS:-5}" < /dev/null > "$PLATFORM_ROOT/emulator.log" 2>&1 &
emulator=$!
for _ in $(seq 100); do grep -q serving "$PLATFORM_ROOT/emulator.log" && break; sleep 0.05; done
grep -q serving "$PLATFORM_ROOT/emulator.log" || { cat "$PLATFORM_ROOT/emulator.log" >&2; exit 1; }
"$bin/q480-sc" start "$copy" >/dev/null

# Pages are written in build/scan-output/ (a relative --batch pattern names files there), which
# holds this run's pages only. The progress lines name them with that folder, as seen from the
# project's root; the filter outlives a Ctrl-C, so the lines of the sheet read to its end still come.
root=$PWD
shown=${build#"$root"/}/scan-output
rm -rf "$build/scan-output"
mkdir -p "$build/scan-output"
cd "$build/scan-output"
# Ctrl-C, SIGTERM and a hang-up are the client's to handle: the script waits for it to end (it
# saves the sheet being read first) and ends with its exit code, and only then stops the rest.
trap : INT TERM HUP
status=0
"$bin/q480-scan" -p "$@" |
  (trap '' INT TERM HUP; exec sed -u -E "s#^(sheet [0-9]+ (front|back): .*, [0-9]+ bytes, )([^/])#\1$shown/\3#") ||
  status=${PIPESTATUS[0]}
exit "$status"
