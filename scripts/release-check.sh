#!/usr/bin/env bash
# Proves that the release preset needs only what the programs use: it configures and builds
# with the test-only packages (the JSON parser, GoogleTest, Google Benchmark, ICU) made
# unfindable, and no object of it reads one of their headers. The build stays in the work
# folder, so a rerun rebuilds only what changed.
#
# usage: scripts/release-check.sh [work-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/release-check"}
# shellcheck source=scripts/lib/work-folder.sh
. "$root/scripts/lib/work-folder.sh"
claim_work_folder "$work" release-check
fail() { echo "release-check: $*" >&2; exit 1; }

test_only=(nlohmann_json GTest benchmark ICU)
unfindable=()
for package in "${test_only[@]}"; do unfindable+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON"); done
# A package asked for as REQUIRED while it is made unfindable stops the configure.
cmake --preset release -S "$root" -B "$work/build" "${unfindable[@]}" >"$work/configure.log" 2>&1 ||
  fail "the release preset does not configure without ${test_only[*]}:$(sed 's/^/  /' "$work/configure.log")"
cmake --build "$work/build" >"$work/build.log" 2>&1 ||
  fail "the release preset does not build without ${test_only[*]}:$(sed 's/^/  /' "$work/build.log")"
for program in tessik orvane; do
  [ -x "$work/build/$program" ] || fail "the release build made no $program"
done

# The headers each object read, as the compiler listed them: none of a test-only package.
deps=$(ninja -C "$work/build" -t deps)
grep -q '/runtime/process\.h$' <<<"$deps" || fail "ninja lists no headers for the release objects"
if read_by_product=$(grep -E '/(nlohmann|gtest|gmock|benchmark|unicode)/' <<<"$deps"); then
  fail "release objects read headers of a test-only package:"$'\n'"$read_by_product"
fi
echo "release-check: the release preset configures and builds without ${test_only[*]}, and reads none of their headers"
