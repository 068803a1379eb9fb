#!/usr/bin/env bash
# Builds the programs and runs tessik twice against a throwaway configuration folder: the first
# run writes the preference, the second finds it already 0. The user's own files are untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(uname -s)" = Darwin ]; then
  echo "run: on macOS tessik changes the real keyboard preference; run build/release/tessik yourself" >&2
  exit 1
fi
"$root/scripts/setup.sh"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
for run in 1 2; do
  echo "== tessik run $run (preference store: $config/cfpreferences/com.apple.HIToolbox.json)"
  status=0
  XDG_CONFIG_HOME="$config" "$root/build/release/tessik" >"$config/out" 2>"$config/err" || status=$?
  echo "-- standard error"
  cat "$config/err"
  echo "-- standard output"
  cat "$config/out"
  echo "-- exit status $status"
done
echo "== store afterwards"
cat "$config/cfpreferences/com.apple.HIToolbox.json"
