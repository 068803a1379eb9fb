#!/usr/bin/env bash
# Configures the project as a Mac would, from here: CMake's Darwin platform with clang aimed
# at macOS and an empty system root, codesign and plutil stood in. Proves that the plain
# `cmake -S . -B build` of a Mac succeeds with and without GoogleTest, builds only what runs
# there, and that its default build is universal, signed with the hardened runtime and our
# entitlements, and verified.
#
# usage: scripts/mac-configure-check.sh [work-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/mac-configure-check"}
# shellcheck source=scripts/lib/work-folder.sh
. "$root/scripts/lib/work-folder.sh"
claim_work_folder "$work" mac-configure-check
mkdir -p "$work/sdk"
fail() { echo "mac-configure-check: $*" >&2; exit 1; }

# Kept between runs, so a rerun reconfigures without detecting the compiler again; rewritten
# only when its text changes.
cat > "$work/darwin.toolchain.cmake.new" <<CMAKE
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21.0)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos10.12)
# Nothing links here: there is no SDK, only an empty root that nothing is found in.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_OSX_SYSROOT "$work/sdk")
set(CMAKE_FIND_ROOT_PATH "$work/sdk")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
if cmp -s "$work/darwin.toolchain.cmake.new" "$work/darwin.toolchain.cmake"; then
  rm "$work/darwin.toolchain.cmake.new"
else
  mv "$work/darwin.toolchain.cmake.new" "$work/darwin.toolchain.cmake"
fi
printf '#!/bin/sh\nexit 0\n' > "$work/codesign"
cp "$work/codesign" "$work/plutil"
chmod +x "$work/codesign" "$work/plutil"

configure() {  # build-folder, extra cmake arguments...
  local folder=$1
  shift
  cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/darwin.toolchain.cmake" \
        -DHELPERS_CODESIGN="$work/codesign" -DHELPERS_PLUTIL="$work/plutil" "$@" >"$folder.log" 2>&1 ||
    fail "configuring for macOS failed ($*):$(sed 's/^/  /' "$folder.log")"
}
targets() {  # build-folder -> the programs and libraries it builds, one a line
  ninja -C "$1" -t targets all | sed -n 's/.*: CXX_[A-Z_]*_LINKER__\(.*\)_[A-Za-z]*$/\1/p' | sort -u
}
has() { grep -qx "$2" <<<"$1"; }

# Without GoogleTest: the programs, and a line that the tests are skipped.
configure "$work/plain"
grep -q "GoogleTest not found.*the tests are skipped" "$work/plain.log" ||
  fail "no line that the tests are skipped without GoogleTest"
grep -q "benchmarks, fuzzers, the substitute's tests and the Linux-only checks are skipped" "$work/plain.log" ||
  fail "no line that the Linux-only parts are skipped"
plain=$(targets "$work/plain")
for target in tessik orvane; do has "$plain" "$target" || fail "no target $target"; done
for target in portable_tests unit_tests apple_substitute; do
  ! has "$plain" "$target" || fail "target $target is built on macOS without GoogleTest"
done

# With GoogleTest (this machine's package config stands in for Homebrew's): the tests that run
# against the real frameworks, and nothing that needs the substitute, the desktop or Linux.
gtest_dir=$(dirname "$(find /usr/lib /usr/local/lib -name GTestConfig.cmake -print -quit 2>/dev/null)")
[ -d "$gtest_dir" ] || fail "GoogleTest's package config is missing (libgtest-dev)"
configure "$work/tests" -DGTest_DIR="$gtest_dir" -Dbenchmark_DIR=/nonexistent
with_tests=$(targets "$work/tests")
has "$with_tests" portable_tests || fail "the portable tests are not built on macOS"
for target in unit_tests desktop_tests desktop_client orvane_bench window_list_fuzzer apple_substitute; do
  ! has "$with_tests" "$target" || fail "target $target is built on macOS"
done
ctest --test-dir "$work/tests" -N 2>/dev/null | grep -q 'macos_compile_and_link_check' &&
  fail "the Linux-only checks are registered on macOS"

# The default build: universal programs from 10.12, signed ad hoc with the hardened runtime
# and our entitlements, each signature verified.
rules="$work/tests/build.ninja"
for program in tessik orvane; do
  link=$(sed -n "/^build $program: CXX_EXECUTABLE_LINKER/,/^\$/p" "$rules")
  grep -q -- '-arch x86_64 -arch arm64' <<<"$link" || fail "$program is not universal: $link"
  grep -q -- "codesign --force --options runtime --entitlements $root/macos/entitlements.plist --sign - " <<<"$link" ||
    fail "$program is not signed ad hoc with the hardened runtime: $link"
  grep -q -- "verify_signature.cmake" <<<"$link" || fail "$program's signature is not verified: $link"
  grep -q -- "-Xlinker -S -Xlinker -x" <<<"$link" || fail "$program is not stripped by the linker, before signing: $link"
done
grep -q -- '-mmacosx-version-min=10.12' "$rules" || fail "the programs do not target macOS 10.12"
grep -q -- '-O3.*-DNDEBUG' "$rules" || fail "the default build is not a release build"
sed -n '/^build tests\/portable_tests: CXX_EXECUTABLE_LINKER/,/^$/p' "$rules" | grep -q -- '-arch arm64' &&
  fail "the tests are universal, so a single-architecture GoogleTest would not link"

echo "mac-configure-check: a Mac configures with and without GoogleTest; universal, signed and verified by default"
