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

# Each program this run starts carries this mark, so the end waits for those alone (not for a
# calling shell that has the same PLATFORM_ROOT exported).
export Q480_SCAN_RUN="$$-$SRANDOM"
emulator=""
# Waits (ten seconds at most) until nothing this run started is left: what the service started
# (the session class) ends once the service has gone.
wait_for_what_it_started() {
  local left
  for _ in $(seq 100); do
    # (grep fails for an entry that ended meanwhile: only what it lists counts)
    left=$(env -u Q480_SCAN_RUN grep -lsxzF "Q480_SCAN_RUN=$Q480_SCAN_RUN" /proc/[0-9]*/environ || true)
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  echo "./run scan: still running after 10 s:" \
    "$(for e in $left; do { tr '\0' ' ' < "${e%environ}cmdline"; } 2>/dev/null && printf '; '; done)" >&2
}
stop_all() {
  "$bin/q480-sc" stop "$copy" >/dev/null 2>&1 || true
  [ -n "$emulator" ] && kill "$emulator" 2>/dev/null && wait "$emulator" 2>/dev/null
  wait_for_what_it_started
  return 0
}
trap stop_all EXIT
# The emulator runs in a session of its own, as the service does, so the terminal's Ctrl-C and
# hang-up do not reach it.
setsid "$bin/q480-emulator" --sheets "${Q480_SHEETS:-5}" < /dev/null > "$PLATFORM_ROOT/emulator.log" 2>&1 &
emulator=$!
for _ in $(seq 100); do grep -q serving "$PLATFORM_ROOT/emulator.log" && break; sleep 0.05; done
grep -q serving "$PLATFORM_ROOT/emulator.log" || { cat "$PLATFORM_ROOT/emulator.log" >&2; exit 1; }
"$bin/q480-sc" start "$copy" >/dev/null

# Pages are written in build/scan-output/ (a relative --batch pattern names files there), which
# holds this run's pages only, unless --batch-start numbers them on after an earlier run's.
root=$PWD
shown=${build#"$root"/}/scan-output
numbered_on=false
for option in "$@"; do
  case $option in --batch-start | --batch-start=*) numbered_on=true ;; esac
done
$numbered_on || rm -rf "$build/scan-output"
mkdir -p "$build/scan-output"
cd "$build/scan-output"

# The client runs in a session of its own and the script passes Ctrl-C, SIGTERM and a hang-up on
# to it, each once, whether it came to the script alone or to its process group (the terminal's);
# the client saves the sheet being read first, and the script ends with its exit code and only
# then stops the rest. The filters outlive the signals, so the lines of the sheet read to its end
# still come: the progress lines name the pages with their folder, as seen from the project's
# root, and the client's messages pass through a copy, which gives the command for the rest.
progress=$PLATFORM_ROOT/progress messages=$PLATFORM_ROOT/messages
mkfifo "$progress" "$messages"
(trap '' INT TERM HUP; exec sed -u -E "s#^(sheet [0-9]+ (front|back): .*, [0-9]+ bytes, )([^/])#\1$shown/\3#") < "$progress" &
progress_filter=$!
(trap '' INT TERM HUP; exec tee "$messages.txt" >&2) < "$messages" &
messages_filter=$!
client="" signalled=false
pass_on() {
  signalled=true
  if [ -n "$client" ]; then kill -s "$1" "$client" 2>/dev/null || true; fi
}
for signal in INT TERM HUP; do trap "pass_on $signal" "$signal"; done
# Waits for a process to end, also across the signals passed on meanwhile; its exit code.
wait_for() {
  local code
  while true; do
    signalled=false code=0
    wait "$1" || code=$?
    $signalled || return "$code"
  done
}
# A signal the script was started with ignored (nohup) stays ignored, and the client inherits it.
(trap - INT QUIT; exec setsid "$bin/q480-scan" -p "$@") > "$progress" 2> "$messages" &
client=$!
status=0
wait_for "$client" || status=$?
client=""
wait_for "$progress_filter" || true
wait_for "$messages_filter" || true

# The client's command for the rest runs in a machine root and with an emulator that end with this
# run: under ./run scan, a new run takes the same options.
rest=$(sed -n 's/.*to scan the rest: //p' "$messages.txt" | tail -n 1)
if [ -n "$rest" ]; then
  settings=""
  for variable in Q480_BUILD_DIR Q480_SHEETS; do
    if [ -n "${!variable:-}" ]; then settings+="$variable=$(printf %q "${!variable}") "; fi
  done
  echo "./run scan: the emulated scanner and the machine root end with this run, so that command" \
    "cannot be run here; to scan the rest: ${settings}./run scan -- ${rest#* -p }" \
    "(a new run starts with a full feeder of ${Q480_SHEETS:-5} sheets and keeps the pages in $shown/," \
    "as it does whenever --batch-start is given)" >&2
fi
exit "$status"
