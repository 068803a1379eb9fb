#!/usr/bin/env bash
# On a Mac (the macOS workflow's throwaway runners): runs orvane and tessik from a folder and
# checks every byte the host relies on. orvane: status 0 with the success line alone, or 1 with
# the failure line alone, and nothing from a missing autorelease pool. tessik: twice, each a
# success line (the first may write the preference, the second finds it 0). With an
# architecture, the programs run as that slice (arch -x86_64 on Apple silicon: Rosetta).
# This changes the machine's real keyboard setting and kills cfprefsd: never run it on yours.
#
# usage: scripts/mac-run-check.sh folder [x86_64|arm64]
set -euo pipefail
folder=$1
run=()
[ -n "${2:-}" ] && run=(arch "-$2")
label="${2:-native}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "mac-run-check ($label): $*" >&2; exit 1; }

status=0
OBJC_DEBUG_MISSING_POOLS=YES "${run[@]}" "$folder/orvane" >"$scratch/out" 2>"$scratch/err" || status=$?
case $status in
  0) [ ! -s "$scratch/err" ] || fail "orvane succeeded but wrote to standard error: $(cat "$scratch/err")"
     python3 - "$scratch/out" <<'PY' || fail "orvane's line is not the success line: $(cat "$scratch/out")"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
assert text.endswith("\n") and text.count("\n") == 1, repr(text)
report = json.loads(text)
assert list(report) == ["appName", "position", "processId", "title", "windowId"], text
assert list(report["position"]) == ["height", "width", "x", "y"], text
PY
     ;;
  1) [ ! -s "$scratch/out" ] || fail "orvane failed but wrote to standard output: $(cat "$scratch/out")"
     printf '{"error":null}\n' | cmp -s - "$scratch/err" || fail "orvane's standard error is not the failure line: $(cat "$scratch/err")" ;;
  *) fail "orvane exited with status $status: $(cat "$scratch/out" "$scratch/err")" ;;
esac
echo "orvane ($label): status $status, $(cat "$scratch/out" "$scratch/err")"

for pass in first second; do
  "${run[@]}" "$folder/tessik" >"$scratch/out" || fail "tessik's $pass run exited with status $?"
  grep -Eqx '\{"success":true,"previous_value":(null|-?[0-9]+),"changed":(true|false),"needs_restart":(true|false)\}' "$scratch/out" ||
    fail "tessik's $pass run printed: $(cat "$scratch/out")"
  [ "$(wc -l < "$scratch/out")" -eq 1 ] || fail "tessik's $pass run printed more than one line"
  echo "tessik ($label, $pass run): $(cat "$scratch/out")"
done
