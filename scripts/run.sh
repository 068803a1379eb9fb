#!/usr/bin/env bash
# Builds the programs and runs tessik twice against a throwaway configuration folder: the first
# run writes the preference, the second finds it already 0. Then runs orvane: against this
# display when there is one, else on a throwaway desktop (Xvfb, openbox and a sample window)
# that is taken down afterwards. The user's own files are untouched.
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
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$config"
}
trap cleanup EXIT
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
echo

# Why orvane may print the failure line here, said beside it.
why_no_window="no window of the active application is on screen"
if [ -z "${DISPLAY:-}" ]; then
  # -displayfd: the server takes a free display and writes its number.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$config/display" >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 100); do [ -s "$config/display" ] && break; sleep 0.05; done
  if [ -s "$config/display" ]; then
    display=":$(tr -d '\n' < "$config/display")"
    export DISPLAY=$display
    HOME="$config" XDG_CONFIG_HOME="$config" XDG_CACHE_HOME="$config" openbox >/dev/null 2>&1 &
    started+=($!)
    "$root/build/release/desktop_client" --managed --title 'Sample "window" — orvane' \
      --class sample SampleApp --geometry 640 400 120 80 >"$config/window" &
    started+=($!)
    for _ in $(seq 200); do [ -s "$config/window" ] && break; sleep 0.05; done
    if [ -s "$config/window" ] && kill -0 "${started[1]}" 2>/dev/null; then
      echo "== orvane on a throwaway desktop $DISPLAY (window $(cat "$config/window"), pid ${started[-1]})"
    else
      echo "== orvane on a throwaway desktop $DISPLAY, which did not come up whole (no window manager or no sample window)"
      why_no_window="the throwaway desktop has no managed active window"
    fi
  else
    echo "== orvane with no display: Xvfb did not start a throwaway desktop"
    why_no_window="no display can be reached, so the window list is empty"
  fi
else
  echo "== orvane on display $DISPLAY"
fi
status=0
"$root/build/release/orvane" >"$config/out" 2>"$config/err" || status=$?
echo "-- standard error"
cat "$config/err"
echo "-- standard output"
cat "$config/out"
echo "-- exit status $status"
if [ "$status" -eq 1 ]; then
  echo "-- {\"error\":null} and status 1 is orvane's answer when it finds no front window: $why_no_window"
fi
