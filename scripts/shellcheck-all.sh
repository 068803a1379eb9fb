#!/usr/bin/env bash
# Runs shellcheck over every shell script of the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v shellcheck >/dev/null || { echo "shellcheck-all: shellcheck is missing (run scripts/setup.sh)" >&2; exit 1; }
cd "$root"
mapfile -t scripts < <({ find . \( -path ./build -o -path ./.git -o -name node_modules \) -prune -o \
                              -name '*.sh' -print; echo ./.ci/run; } | sort)
shellcheck -x -P SCRIPTDIR "${scripts[@]}"
echo "shellcheck-all: ${#scripts[@]} scripts pass"
