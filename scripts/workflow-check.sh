#!/usr/bin/env bash
# Validates every workflow in .github/workflows against the published GitHub workflow schema
# with action-validator (pinned in scripts/workflow-validator, installed by scripts/setup.sh),
# so that a broken workflow fails here before it reaches GitHub; and refuses runner labels that
# GitHub has retired (a job naming one never gets a runner) and actions made for a Node.js the
# runners no longer have.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
validator="$root/scripts/workflow-validator/node_modules/.bin/action-validator"
fail() { echo "workflow-check: $*" >&2; exit 1; }
[ -x "$validator" ] || fail "$validator is missing (run scripts/setup.sh)"

shopt -s nullglob
workflows=("$root"/.github/workflows/*.yml "$root"/.github/workflows/*.yaml)
[ ${#workflows[@]} -gt 0 ] || fail "no workflows in .github/workflows"

# The validator must be able to refuse: a job without runs-on and a step of neither kind.
broken=$(mktemp --suffix=.yml)
trap 'rm -f "$broken"' EXIT
printf 'on: push\njobs:\n  build:\n    steps:\n      - runs: make\n' > "$broken"
if "$validator" "$broken" >/dev/null 2>&1; then fail "the validator accepted a broken workflow"; fi

# Retired GitHub-hosted runner labels: label|retired|source. Facts that change: re-check the
# sources when a runner image is announced for retirement.
retired_labels='
macos-10.15|2022-12|actions/runner-images issue #5583 (deprecation of macOS 10.15)
macos-11|2024-06|actions/runner-images issue #9255 (deprecation of macOS 11)
macos-12|2024-12|actions/runner-images issue #10721 (deprecation of macOS 12)
macos-13|2025-12|actions/runner-images README label table; issue #13046
macos-13-large|2025-12|actions/runner-images README label table; issue #13046
macos-13-xlarge|2025-12|actions/runner-images README label table; issue #13046
macos-14|2026-11|actions/runner-images README label table; issue #13518
macos-14-large|2026-11|actions/runner-images README label table; issue #13518
macos-14-xlarge|2026-11|actions/runner-images README label table; issue #13518
ubuntu-18.04|2023-04|actions/runner-images issue #6002 (deprecation of Ubuntu 18.04)
ubuntu-20.04|2025-04|actions/runner-images issue #11101 (deprecation of Ubuntu 20.04)
'
# Actions below the first major version made for Node 24 (Node 20 left the runners in September
# 2026; GitHub changelog 2025-09-19, each action's release notes): action|first good major.
node24_actions='
actions/checkout|5
actions/upload-artifact|6
actions/download-artifact|5
actions/cache|5
actions/setup-python|6
'
stale() {  # workflow -> prints each retired label and stale action it names
  local text
  text=$(sed 's/#.*//' "$1")  # comments may name what they like
  while IFS='|' read -r label retired source; do
    [ -n "$label" ] || continue
    grep -Eq "(^|[^A-Za-z0-9._-])${label//./\\.}([^A-Za-z0-9._-]|\$)" <<<"$text" &&
      echo "runner label $label was retired in $retired ($source)"
  done <<<"$retired_labels"
  while IFS='|' read -r action major; do
    [ -n "$action" ] || continue
    grep -Eo "uses: *$action@v[0-9]+" <<<"$text" | sed 's/.*@v//' | while read -r used; do
      [ "$used" -ge "$major" ] || echo "$action@v$used is made for Node 20, which the runners no longer have; use v$major or later"
    done
  done <<<"$node24_actions"
}
# The refusal must work: a job on a retired label with an old checkout.
printf 'on: push\njobs:\n  build:\n    runs-on: macos-14\n    steps:\n      - uses: actions/checkout@v4 # fine: macos-15\n' > "$broken"
[ "$(stale "$broken" | wc -l)" -eq 2 ] || fail "the retired-label and action check did not refuse macos-14 and checkout@v4"

cd "$root"
status=0
for workflow in "${workflows[@]}"; do
  "$validator" "$workflow" || { echo "workflow-check: ${workflow#"$root"/} does not match the schema" >&2; status=1; }
  problems=$(stale "$workflow")
  if [ -n "$problems" ]; then
    while read -r problem; do echo "workflow-check: ${workflow#"$root"/}: $problem" >&2; done <<<"$problems"
    status=1
  fi
done
[ $status -eq 0 ] && echo "workflow-check: ${#workflows[@]} workflows match the published schema and name no retired runner or stale action"
exit $status
