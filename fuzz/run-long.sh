#!/usr/bin/env bash
# Runs every fuzzer for longer than the test command does (default 10 minutes each), keeping
# what each finds in build/sanitize/fuzz/work/NAME. Crashes are written as crash-* there too.
#
# usage: fuzz/run-long.sh [seconds-each]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
cd "$root"  # the presets are found from the project's folder
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize >/dev/null
for fuzzer in "$root"/build/sanitize/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  work="$root/build/sanitize/fuzz/work/$name"
  mkdir -p "$work"
  dictionary=()
  if [ -f "$root/fuzz/$name.dict" ]; then dictionary=(-dict="$root/fuzz/$name.dict"); fi
  echo "== $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$work/" \
    "${dictionary[@]}" "$work" "$root/fuzz/corpus/$name"
done
