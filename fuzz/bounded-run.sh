#!/usr/bin/env bash
# One fuzzer for a bounded time, as a test: new inputs go to the work folder, the committed
# seeds are only read. A fuzzer binary that has already run its bounded time cleanly is not
# run again (status 77, which the test reports as skipped), so a rerun with nothing changed is
# quick; fuzz/run-long.sh fuzzes for longer on demand.
#
# usage: fuzz/bounded-run.sh fuzzer seconds work-folder corpus-folder [dictionary]
set -euo pipefail
fuzzer=$1 seconds=$2 work=$3 corpus=$4
dictionary=()
if [ $# -ge 5 ]; then dictionary=(-dict="$5"); fi
mkdir -p "$work"
stamp="$work/clean-run.sha256"
fingerprint="$(cat "$fuzzer" "${@:5}" | sha256sum | cut -d' ' -f1) $seconds"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$fingerprint" ]; then
  echo "bounded-run: $(basename "$fuzzer") is unchanged since its last clean ${seconds}s run"
  exit 77
fi
rm -f "$stamp"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$work/" \
  "${dictionary[@]}" "$work" "$corpus"
echo "$fingerprint" > "$stamp"
