#!/usr/bin/env bash
# `./run scan`'s script twice in the build tree given: each run's output folder holds that run's
# pages only, each page is a PNG file, and the progress lines name the pages with their folder.
set -euo pipefail
script=$1 build=$2
out=$build/scan-output
scan() { Q480_BUILD_DIR=$build Q480_SHEETS=$1 "$script" -- "${@:2}"; }

progress=$(scan 2 --source ADF-Duplex --resolution 100)
case "$(echo "$progress" | head -n 1)" in
  *", $(basename "$build")/scan-output/page-001.png") ;;
  *) echo "the progress lines do not name the pages with their folder: $progress"; exit 1 ;;
esac
[ "$(ls "$out" | tr '\n' ' ')" = "page-001.png page-002.png page-003.png page-004.png " ] ||
  { echo "first run wrote: $(ls "$out")"; exit 1; }
scan 1 --resolution 100 >/dev/null
[ "$(ls "$out")" = "page-001.png" ] || { echo "second run's folder holds: $(ls "$out" | tr '\n' ' ')"; exit 1; }
[ "$(head -c 8 "$out/page-001.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  { echo "page-001.png is not a PNG file"; exit 1; }
