#!/usr/bin/env bash
# ./run scan: the main job on the emulated scanner. Sets up a fresh machine root with the
# scanner installed and the stack registered, starts the emulator daemon and the HAL service,
# puts sheets in the feeder and runs q480-scan (options after "--" are passed on to it).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
[ "${1:-}" = "--" ] && shift

missing() {
  echo "./run scan: $*" >&2
  exit 1
}

export PLATFORM_ROOT=$PWD/build/scan-machine
rm -rf "$PLATFORM_ROOT"
mkdir -p "$PLATFORM_ROOT"
"$bin/q480-machine-setup" install >/dev/null
# The maker's platform components and the in-process HAL, as their installations register them.
for server in libcvndiagconfig.so libznrmemmgr.so scanhalinproc.so; do
  "$bin/q480-regsvr" "$bin/$server"
done

[ -x "$bin/scanhalsvc" ] || missing "the HAL service (scanhalsvc) is not built yet, so nothing can be scanned"
[ -e "$bin/scanlld.so" ] || missing "the low-level driver (scanlld) is not built yet, so nothing can be scanned"
# The service copy of instance 0000 in the model folder with the driver beside it, registered.
model="$PLATFORM_ROOT/c/Program Files/Corvane/Q480" # the folder of HAL_PATH
mkdir -p "$model"
cp "$bin/scanhalsvc" "$model/scanhalsvc_0000_0.exe"
cp "$bin/scanlld.so" "$model/scanlld.so"
"$model/scanhalsvc_0000_0.exe" -RegServer >/dev/null 2>&1 || true
"$bin/q480-scan" -L | grep -q '^device 0000' ||
  missing "the HAL service copy does not register itself yet (no HAL_CLSID and INPROC_CLSID in the device key)"

# Sheets in the emulated feeder are what the scan reads; the emulator cannot be loaded with any yet.
missing "the emulated scanner has no sheets to feed yet (its image and window commands are not built)"
