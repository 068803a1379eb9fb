#!/usr/bin/env bash
# Validates every workflow in .github/workflows against the published GitHub workflow schema
# with action-validator (pinned in scripts/workflow-validator, installed by scripts/setup.sh),
# so that a broken workflow fails here before it reaches GitHub.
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

cd "$root"
status=0
for workflow in "${workflows[@]}"; do
  "$validator" "$workflow" || { echo "workflow-check: ${workflow#"$root"/} does not match the schema" >&2; status=1; }
done
[ $status -eq 0 ] && echo "workflow-check: ${#workflows[@]} workflows match the published schema"
exit $status
