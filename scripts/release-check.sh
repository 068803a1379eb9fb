#!/usr/bin/env bash
# Proves that the release preset needs only what the programs use: it configures and builds
# with the test-only packages (the JSON parser, GoogleTest, Google Benchmark, ICU) made
# unfindable, and no object of it reads one of their headers; and that the programs hold no
# code that could set the substitute's test seam. The build stays in the work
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

# The substitute's test seam is inert in the programs: its scripts can be set only by the test
# controls (TestControls, control.cpp), and no release program holds that code, so every call
# takes its real path. The same look into the controls' own library must find it.
controls="$work/build/libapple_substitute_control.a"
setters='substitute::(TestControls|reset\(\)|set_synchronize_result|script_preference_reads|set_window_list|set_frontmost_process|set_workspace_class_missing|script_lock_|fail_nth_)'
grep -Eq "$setters" <<<"$(nm -C "$controls" 2>/dev/null)" || fail "no test controls found in $controls, so their absence proves nothing"
for program in tessik orvane; do
  symbols=$(nm -C "$work/build/$program") || fail "nm could not read $program"
  [ -n "$symbols" ] || fail "$program has no symbols to look into"
  if found=$(grep -E "$setters" <<<"$symbols"); then
    fail "$program holds code that sets the test seam:"$'\n'"$found"
  fi
done
echo "release-check: the release preset configures and builds without ${test_only[*]}, and reads none of their headers; neither program holds code that sets the substitute's test seam"
