#!/usr/bin/env bash
# Configures and builds the project as today's Xcodes would, from here: CMake's Darwin platform
# with this machine's clang playing Apple clang (CMake identifies it as AppleClang of the version
# given), an SDK that reports its version and holds our stubs of the system libraries, ld64.lld
# and llvm-lipo for the universal link, codesign and plutil stood in. Proves that the plain
# `cmake -S . -B build` and `cmake --build build` of a Mac succeed with no option on every
# current Xcode, say in one line when Apple no longer supports the oldest system, build universal
# programs from 10.12 (x86_64) and 11.0 (arm64), check their imports and sign and verify them,
# keep libc++'s "no longer supported" warning out of the build, and with GoogleTest build only
# what runs on a Mac.
#
# usage: scripts/mac-configure-check.sh [work-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/mac-configure-check"}
# shellcheck source=scripts/lib/work-folder.sh
. "$root/scripts/lib/work-folder.sh"
# shellcheck source=scripts/lib/mac-toolchain.sh
. "$root/scripts/lib/mac-toolchain.sh"
# shellcheck source=scripts/lib/signing-stand-ins.sh
. "$root/scripts/lib/signing-stand-ins.sh"
claim_work_folder "$work" mac-configure-check
fail() { echo "mac-configure-check: $*" >&2; exit 1; }
make_mac_headers "$work"
make_signing_stand_ins "$work"
mkdir -p "$work/tools"
ln -sf "$mac_llvm/bin/llvm-lipo" "$work/tools/lipo"
unsupported="The selected platform is no longer supported by libc++."

# xcode name clang-version apple-build-version sdk-version: a folder with an Apple clang, its SDK
# and a CMake toolchain file. Everything is rewritten only when its text changes, so a rerun
# reconfigures without detecting the compiler again.
xcode() {
  local folder="$work/$1" clang=$2 build=$3 sdk_version=$4
  local sdk="$folder/MacOSX$sdk_version.sdk"
  mkdir -p "$sdk/usr/lib" "$sdk/System/Library/Frameworks"
  printf '{"Version":"%s","MaximumDeploymentTarget":"%s.99","CanonicalName":"macosx%s"}\n' \
    "$sdk_version" "$sdk_version" "$sdk_version" | put_if_changed "$sdk/SDKSettings.json"
  for stub in libSystem libc++ libobjc; do ln -sf "$root/macos/stubs/$stub.tbd" "$sdk/usr/lib/$stub.tbd"; done
  for framework in CoreFoundation CoreGraphics AppKit; do
    mkdir -p "$sdk/System/Library/Frameworks/$framework.framework"
    ln -sf "$root/macos/stubs/$framework.tbd" "$sdk/System/Library/Frameworks/$framework.framework/$framework.tbd"
  done
  # Apple clang 21's libc++ warns in every file compiled for below macOS 11.
  local warning=()
  if [ "${clang%%.*}" -ge 21 ]; then
    printf '#pragma clang system_header\n#if __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ < 110000\n#warning "%s"\n#endif\n' "$unsupported" |
      put_if_changed "$folder/libcxx-platform-warning.h"
    warning=(-include "$folder/libcxx-platform-warning.h")
  fi
  IFS=. read -r major minor patch <<<"$clang"
  put_if_changed "$folder/clang++" <<SH
#!/bin/sh
# Apple clang $clang (Xcode with the macOS $sdk_version SDK), as this machine's clang plays it.
out=; previous=; compiling=no
for argument; do
  [ "\$argument" = -c ] && compiling=yes
  [ "\$previous" = -o ] && out=\$argument
  previous=\$argument
done
if [ \$compiling = yes ]; then set -- ${warning[*]} "\$@"; fi
PATH="$work/tools:\$PATH" "$mac_llvm/bin/clang++" -target x86_64-apple-macos -stdlib=libc++ -fuse-ld=lld \\
  -Wno-unused-command-line-argument -Wno-builtin-macro-redefined -D__apple_build_version__=$build \\
  -U__clang_major__ -D__clang_major__=$major -U__clang_minor__ -D__clang_minor__=$minor \\
  -U__clang_patchlevel__ -D__clang_patchlevel__=$patch $(mac_header_flags "$work" arm64) \\
  -isystem /usr/include "\$@" || exit
if [ \$compiling = yes ] && [ -n "\$out" ]; then
  "$mac_llvm/bin/llvm-objcopy" ${mac_glibc_respellings[*]} "\$out"
fi
SH
  chmod +x "$folder/clang++"
  put_if_changed "$folder/toolchain.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 24.0)
set(CMAKE_CXX_COMPILER "$folder/clang++")
set(CMAKE_OSX_SYSROOT "$sdk")
set(CMAKE_NM "$mac_llvm/bin/llvm-nm")
# The stubs hold only what the programs use, too little for CMake's own probe programs to link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Static libraries of universal objects, as Apple's tools make them.
set(CMAKE_CXX_CREATE_STATIC_LIBRARY "$mac_llvm/bin/llvm-libtool-darwin -static -o <TARGET> <OBJECTS>")
set(CMAKE_FIND_ROOT_PATH "$sdk")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
}
xcode xcode-14.3 14.0.3 14030022 13.3
xcode xcode-16.4 17.0.0 17000013 15.5
xcode xcode-26.4 21.0.0 21000099 26.4

configure() {  # build-folder xcode extra cmake arguments...: the plain configure, nothing more
  local folder=$1 xcode=$2
  shift 2
  cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/$xcode/toolchain.cmake" \
        -DHELPERS_CODESIGN="$work/codesign" -DHELPERS_PLUTIL="$work/plutil" "$@" >"$folder.log" 2>&1 ||
    fail "configuring for macOS failed ($xcode $*):$(sed 's/^/  /' "$folder.log")"
}
targets() {  # build-folder -> the programs and libraries it builds, one a line
  ninja -C "$1" -t targets all | sed -n 's/.*: CXX_[A-Z_]*_LINKER__\(.*\)_[A-Za-z]*$/\1/p' | sort -u
}
has() { grep -qx "$2" <<<"$1"; }
says() {  # file text: whether the file says the text, however CMake wrapped its lines
  tr -s ' \n' '  ' < "$1" | grep -qF -- "$2"
}

# The emulation must warn as Apple clang 21 does, or the silencing below would prove nothing.
printf 'int probe;\n' > "$work/probe.cpp"
"$work/xcode-26.4/clang++" -mmacosx-version-min=10.12 -c "$work/probe.cpp" -o "$work/probe.o" 2>"$work/probe.log"
grep -qF "$unsupported" "$work/probe.log" || fail "the stand-in for Apple clang 21 does not warn below macOS 11"

# Each Xcode configures with no option and says, in one line, what proves the oldest systems.
for case in "xcode-14.3:Note: macOS 10.12 is below what Apple clang 14.0.3 with the macOS 13.3 SDK supports (macOS 10.13)" \
            "xcode-16.4:Note: macOS 10.12 is below what Apple clang 17.0.0 with the macOS 15.5 SDK supports (macOS 10.13)" \
            "xcode-26.4:Note: macOS 10.12 is below what Apple clang 21.0.0 with the macOS 26.4 SDK supports (macOS 11.0)"; do
  xcode=${case%%:*}
  configure "$work/$xcode-plain" "$xcode"
  says "$work/$xcode-plain.log" "${case#*:}; building anyway, and the import check after each link proves" ||
    fail "$xcode: no note that says what proves the oldest systems:$(sed 's/^/  /' "$work/$xcode-plain.log")"
  [ "$(grep -c 'Note: ' "$work/$xcode-plain.log")" -eq 1 ] || fail "$xcode: the note is not one line"
  grep -q "GoogleTest not found.*the tests are skipped" "$work/$xcode-plain.log" ||
    fail "$xcode: no line that the tests are skipped without GoogleTest"
  grep -q "benchmarks, fuzzers, the substitute's tests and the Linux-only checks are skipped" "$work/$xcode-plain.log" ||
    fail "$xcode: no line that the Linux-only parts are skipped"
  plain=$(targets "$work/$xcode-plain")
  for target in tessik orvane; do has "$plain" "$target" || fail "$xcode: no target $target"; done
  for target in portable_tests unit_tests apple_substitute x11_client; do
    ! has "$plain" "$target" || fail "$xcode: target $target is built on macOS without GoogleTest"
  done
  listed=$(ninja -C "$work/$xcode-plain" -t targets all)
  grep -q '^tests/CMakeFiles/sdk_signatures.dir/apple/sdk_signatures.cpp.o:' <<<"$listed" ||
    fail "$xcode: our declarations are not held against Apple's headers without GoogleTest"
done

# Today's Xcode (16.4, the default on macos-15 runners) builds: universal programs, x86_64 from
# 10.12 and arm64 from 11.0, each import-checked, stripped, then signed and verified per slice.
build="$work/xcode-16.4-plain"
rm -f "$build/tessik" "$build/orvane" "$work/codesign.calls"
# (Not the check against Apple's headers, which only a Mac has.)
cmake --build "$build" --target tessik orvane >"$build.build.log" 2>&1 || fail "the build failed:$(sed 's/^/  /' "$build.build.log")"
for program in tessik orvane; do
  binary="$build/$program"
  archs=$("$mac_llvm/bin/llvm-lipo" -archs "$binary")
  [ "${archs% }" = "x86_64 arm64" ] || fail "$program is not universal: $archs"
  for slice in x86_64:10.12 arm64:11.0; do
    headers=$("$mac_llvm/bin/llvm-objdump" --macho --private-headers --arch="${slice%:*}" "$binary")
    grep -Eq "^ *(version|minos) ${slice#*:}$" <<<"$headers" || fail "$program's ${slice%:*} slice does not start at ${slice#*:}"
  done
  link=$(sed -n "/^build $program: CXX_EXECUTABLE_LINKER/,/^\$/p" "$build/build.ninja")
  grep -qF -- "-DPROGRAM=$binary -DSTUBS=$root/macos/stubs -DEXPORTS=$root/macos/exports \"-DSLICES=x86_64;arm64\" -P $root/cmake/check_imports.cmake && " <<<"$link" ||
    fail "$program's imports are not checked after the link, before signing: $link"
  for call in "--force --options runtime --entitlements $root/macos/entitlements.plist --sign - $binary" \
              "-d --arch x86_64 --verbose=2 $binary" "-d --arch arm64 --verbose=2 $binary" \
              "-d --arch x86_64 --entitlements - --xml $binary" "-d --arch arm64 --entitlements - --xml $binary"; do
    grep -qxF -- "$call" "$work/codesign.calls" || fail "$program: no call 'codesign $call'"
  done
done
rules="$build/build.ninja"
grep -q -- '-O3.*-DNDEBUG' "$rules" || fail "the default build is not a release build"
link=$(sed -n '/^build tessik: CXX_EXECUTABLE_LINKER/,/^$/p' "$rules")
grep -q -- "-Xlinker -S -Xlinker -x" <<<"$link" || fail "the programs are not stripped by the linker, before signing"
! says "$build.build.log" "$unsupported" || fail "Apple clang 17 was told to silence what it never says"

# Apple clang 21 says it in every file below macOS 11: silenced by its own flag, all else kept.
build="$work/xcode-26.4-plain"
object=CMakeFiles/text.dir/text/utf8.cpp.o
rm -f "$build/$object"
ninja -C "$build" "$object" >"$build.build.log" 2>&1 || fail "compiling with Apple clang 21 failed:$(sed 's/^/  /' "$build.build.log")"
! says "$build.build.log" "$unsupported" || fail "libc++'s platform warning reaches the build output"
compile=$(sed -n "\\|^build $object:|,/^\$/p" "$build/build.ninja")
for flag in -Wno-#warnings -Wall -Wextra -Wpedantic -Wshadow -Wconversion; do
  grep -qF -- "$flag" <<<"$compile" || fail "Apple clang 21 compiles without $flag"
done

# With GoogleTest (this machine's package config stands in for Homebrew's): the tests that run
# against the real frameworks, and nothing that needs the substitute, the desktop or Linux.
gtest_dir=$(dirname "$(find /usr/lib /usr/local/lib -name GTestConfig.cmake -print -quit 2>/dev/null)")
[ -d "$gtest_dir" ] || fail "GoogleTest's package config is missing (libgtest-dev)"
configure "$work/xcode-16.4-tests" xcode-16.4 -DGTest_DIR="$gtest_dir" -Dbenchmark_DIR=/nonexistent
with_tests=$(targets "$work/xcode-16.4-tests")
has "$with_tests" portable_tests || fail "the portable tests are not built on macOS"
for target in unit_tests desktop_tests desktop_client orvane_bench window_list_fuzzer apple_substitute x11_client; do
  ! has "$with_tests" "$target" || fail "target $target is built on macOS"
done
registered=$(ctest --test-dir "$work/xcode-16.4-tests" -N 2>/dev/null)
! grep -q 'macos_compile_and_link_check' <<<"$registered" || fail "the Linux-only checks are registered on macOS"
link=$(sed -n '/^build tests\/portable_tests: CXX_EXECUTABLE_LINKER/,/^$/p' "$work/xcode-16.4-tests/build.ninja")
[ -n "$link" ] || fail "no link of the portable tests"
! grep -q -- '-arch arm64' <<<"$link" || fail "the tests are universal, so a single-architecture GoogleTest would not link"

echo "mac-configure-check: Xcode 14.3, 16.4 and 26.4 configure with no option; 16.4 builds universal programs from 10.12 and 11.0, import-checked, signed and verified per slice"
