#!/usr/bin/env bash
# Compiles every product source for macOS (x86_64 10.12 and arm64 11) with clang and libc++'s
# headers, availability annotations on, so nothing newer than the deployment target slips in;
# then links each program with ld64.lld against text stubs (macos/stubs/*.tbd) that list only
# the system symbols we use on purpose, and checks the libraries and minimum OS each names.
# The compiles and links run through ninja in the work folder, so a rerun redoes only what
# changed.
#
# usage: scripts/macos-check.sh [work-folder]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/macos-check"}
# shellcheck source=scripts/lib/mac-toolchain.sh
. "$root/scripts/lib/mac-toolchain.sh"
llvm=$mac_llvm

for tool in "$llvm/bin/clang++" "$llvm/bin/ld64.lld" "$llvm/bin/llvm-objcopy" "$llvm/bin/llvm-objdump" \
            "$llvm/bin/llvm-nm" "$llvm/bin/llvm-lipo" "$(command -v ninja || echo ninja)"; do
  [ -x "$tool" ] || { echo "macos-check: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

# shellcheck source=scripts/lib/work-folder.sh
. "$root/scripts/lib/work-folder.sh"
claim_work_folder "$work" macos-check
make_mac_headers "$work"
mkdir -p "$work/tests-shims" "$work/planted"
put() { put_if_changed "$@"; }
# The tests' headers (GoogleTest, libc++'s streams) include three Mac headers that glibc's do
# not have; these stand-ins declare just what they use, for compiling only.
put "$work/tests-shims/xlocale.h" <<'H'
#pragma once
#include <locale.h>
#include <stddef.h>
long long strtoll_l(const char*, char**, int, locale_t);
unsigned long long strtoull_l(const char*, char**, int, locale_t);
float strtof_l(const char*, char**, locale_t);
double strtod_l(const char*, char**, locale_t);
long double strtold_l(const char*, char**, locale_t);
int snprintf_l(char*, size_t, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
int sscanf_l(const char*, locale_t, const char*, ...);
H
: | put "$work/tests-shims/AvailabilityMacros.h"
printf '#pragma once\n#define TARGET_OS_MAC 1\n#define TARGET_OS_OSX 1\n#define TARGET_OS_IPHONE 0\n#define TARGET_OS_IOS 0\n#define TARGET_OS_TV 0\n#define TARGET_OS_WATCH 0\n#define TARGET_OS_SIMULATOR 0\n#define TARGET_IPHONE_SIMULATOR 0\n' |
  put "$work/tests-shims/TargetConditionals.h"

flags() {  # target [extra options...] -> the compiler options for it, quoted for ninja
  # shellcheck disable=SC2046  # the options are words
  printf '%s ' $(mac_compile_flags "$work" "$1") "${@:2}" -Wall -Wextra -Werror -I "$root"
}
compile() {  # target source object [extra options...]: for the probe, outside ninja
  # shellcheck disable=SC2046  # the options are words
  "$llvm/bin/clang++" $(flags "$1" "${@:4}") -c "$2" -o "$3"
}

# The check must be able to fail: a call that 10.12 lacks has to be refused.
printf '#include <optional>\nint probe() { std::optional<int> o; return o.value(); }\n' > "$work/probe.cpp"
if compile x86_64-apple-macos10.12 "$work/probe.cpp" "$work/probe.o" 2>/dev/null; then
  echo "macos-check: availability annotations are not in force" >&2
  exit 1
fi

# objc_msgSend is called only through the typed casts of one file (variadic calls break on arm64).
if strays=$(cd "$root" && grep -rl 'objc_msgSend' text runtime apple tessik orvane --include='*.cpp' --include='*.h' 2>/dev/null |
            grep -v -e '^apple/objc_messages_mac.cpp$' -e '^apple/objc_runtime.h$' -e '^apple/substitute/'); then
  echo "macos-check: objc_msgSend used outside apple/objc_messages_mac.cpp: $strays" >&2
  exit 1
fi

# Every constant we declare is held against Apple's enumerators on a Mac, through its row in the
# table that tests/apple/sdk_signatures.cpp compiles beside Apple's headers.
mapfile -t constants < <(cd "$root" && sed -n 's/^inline constexpr [A-Za-z]* \(k[A-Za-z0-9]*\) = .*/\1/p' apple/*.h)
[ ${#constants[@]} -gt 0 ] || { echo "macos-check: no constants found in apple/*.h" >&2; exit 1; }
for constant in "${constants[@]}"; do
  grep -q "^DECLARED_VALUE($constant, " "$root/tests/apple/declared_signatures.h" ||
    { echo "macos-check: $constant has no row in tests/apple/declared_signatures.h" >&2; exit 1; }
done

# Product code only: the substitute, tests and benchmarks never ship.
mapfile -t sources < <(cd "$root" && find text runtime apple tessik/src orvane -path apple/substitute -prune -o -name '*.cpp' -print 2>/dev/null | sort)
# Compiled, not linked: the layouts of our declarations on each macOS target, and the tests
# that a Mac builds (tests/CMakeLists.txt's portable_tests), so none uses what 10.12 lacks.
layout_check=tests/apple/declarations_layout.cpp
mapfile -t portable_tests < <(sed -n '/^add_executable(portable_tests$/,/)$/{s/^  \([^ )]*\.cpp\))\{0,1\}$/tests\/\1/p}' "$root/tests/CMakeLists.txt" |
                              grep -vxF "$layout_check")
[ ${#portable_tests[@]} -gt 0 ] || { echo "macos-check: no portable tests found in tests/CMakeLists.txt" >&2; exit 1; }

# Which objects and which system libraries make each program (as CMakeLists.txt links them).
program_objects() {  # program -> object-name patterns
  case $1 in
    tessik) echo "text_* runtime_* tessik_*" ;;
    orvane) echo "text_* runtime_* apple_* orvane_*" ;;
  esac
}
program_stubs() {  # program -> stub files, in load order
  case $1 in
    tessik) echo "libSystem libc++ CoreFoundation" ;;
    orvane) echo "libSystem libc++ CoreFoundation CoreGraphics AppKit libobjc" ;;
  esac
}
install_name() {  # stub -> the install name its Mach-O load command must carry
  sed -n "s/^install-name: '\(.*\)'$/\1/p" "$root/macos/stubs/$1.tbd"
}

targets=(x86_64-apple-macos10.12 arm64-apple-macos11)
minimum_of() {  # target -> the minimum system its binaries must name
  local minimum=${1##*macos}
  [ "$minimum" = 11 ] && minimum=11.0
  echo "$minimum"
}

# A program that uses what the oldest systems lack, linked against stubs that claim them, as a
# wrong entry would: aligned_alloc (libSystem, macOS 10.15) and aligned operator new (libc++,
# 10.14), both compiled for x86_64 10.14 where the headers allow them and exported by 11.0 on
# arm64; and a symbol that no system exports. The stub check must refuse the stubs, and the
# import check the program: the first two in the x86_64 slice alone, the third in both.
nowhere=_helpers_exported_by_no_system
put "$work/planted/planted.cpp" <<CPP
#include <new>
#include <stdlib.h>
extern "C" int ${nowhere#_}(void*);
int main() {
    void* block = ::operator new(64, std::align_val_t{64});
    void* other = aligned_alloc(64, 64);
    const int said = ${nowhere#_}(other);
    free(other);
    ::operator delete(block, std::align_val_t{64});
    return said;
}
CPP
claiming_stub() {  # stub symbols... -> the stub with the symbols added for both slices
  sed '$d' "$root/macos/stubs/$1.tbd"
  echo "  - targets: [ x86_64-macos, arm64-macos ]"
  echo "    symbols: [ $(IFS=,; echo "${*:2}") ]"
  echo "..."
}
claiming_stub libc++ __ZnwmSt11align_val_t __ZdlPvSt11align_val_t | put "$work/planted/libc++.tbd"
# And one that 10.12 lists but hides from programs for 10.12 (renamed there), which only a stub
# can claim, as the program does not use it.
claiming_stub libSystem _aligned_alloc "$nowhere" _dispatch_assert_queue | put "$work/planted/libSystem.tbd"

# The build, as ninja rules: every compile, the renaming of glibc's two odd names, each link.
{
  echo "ninja_required_version = 1.5"
  echo "rule compile"
  echo "  command = $llvm/bin/clang++ \$flags -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = compile \$in for \$target"
  echo "rule rename"
  echo "  command = $llvm/bin/llvm-objcopy ${mac_glibc_respellings[*]} \$in \$out"
  echo "  description = respell glibc's names in \$in"
  echo "rule link"
  echo "  command = $llvm/bin/ld64.lld -arch \$arch -platform_version macos \$minimum 11.0 -o \$out \$in"
  echo "  description = link \$out"
  echo "rule universal"
  echo "  command = $llvm/bin/llvm-lipo -create -output \$out \$in"
  echo "  description = make \$out universal"
  for target in x86_64-apple-macos10.14 arm64-apple-macos11; do
    echo "build planted/$target.o: compile $work/planted/planted.cpp"
    echo "  flags = $(flags "$target")"
    echo "  target = $target"
    echo "build planted/$target: link planted/$target.o $work/planted/libSystem.tbd $work/planted/libc++.tbd"
    echo "  arch = ${target%%-*}"
    echo "  minimum = $(minimum_of "$target")"
  done
  echo "build planted/planted: universal planted/x86_64-apple-macos10.14 planted/arm64-apple-macos11"
  for target in "${targets[@]}"; do
    target_flags=$(flags "$target")
    test_flags=$(flags "$target" -isystem "$work/tests-shims" -D__NO_CTYPE)
    for source in "${sources[@]}"; do
      object="$target/${source//\//_}.o"
      echo "build $object: compile $root/$source"
      echo "  flags = $target_flags"
      echo "  target = $target"
      echo "build $target/renamed/$(basename "$object"): rename $object"
    done
    echo "build $target/layout.o: compile $root/$layout_check"
    echo "  flags = $target_flags"
    echo "  target = $target"
    for source in "${portable_tests[@]}"; do
      # glibc's ctype macros expect its own locale type: the functions alone, as on a Mac.
      echo "build $target/test_${source//\//_}.o: compile $root/$source"
      echo "  flags = $test_flags"
      echo "  target = $target"
    done
    for program in tessik orvane; do
      inputs=()
      for pattern in $(program_objects "$program"); do
        for source in "${sources[@]}"; do
          object="${source//\//_}.o"
          # shellcheck disable=SC2053  # the pattern is a glob on purpose
          [[ $object == $pattern.o ]] && inputs+=("$target/renamed/$object")
        done
      done
      for stub in $(program_stubs "$program"); do inputs+=("$root/macos/stubs/$stub.tbd"); done
      echo "build $target/$program: link ${inputs[*]} | $target/layout.o"
      echo "  arch = ${target%%-*}"
      echo "  minimum = $(minimum_of "$target")"
    done
  done
} | put "$work/build.ninja"

# Only the symbols our stubs list exist: a missing, misspelt or unexpected one fails the link.
if ! ninja -C "$work" -k 0 --quiet >"$work/ninja.log" 2>&1; then
  cat "$work/ninja.log" >&2
  echo "macos-check: the sources do not all compile, or the programs do not link, for macOS (above)" >&2
  exit 1
fi

status=0
for target in "${targets[@]}"; do
  arch=${target%%-*}
  minimum=$(minimum_of "$target")
  for program in tessik orvane; do
    binary="$work/$target/$program"
    headers=$("$llvm/bin/llvm-objdump" --macho --private-headers "$binary")
    loaded=$(awk '/cmd LC_LOAD_DYLIB$/ {want = 1; next}
                  want && /^ *name / {sub(/^ *name /, ""); sub(/ \(offset [0-9]*\)$/, ""); print; want = 0}' <<<"$headers")
    expected=$(for stub in $(program_stubs "$program"); do install_name "$stub"; done)
    if [ "$loaded" != "$expected" ]; then
      echo "macos-check: $program for $target loads:" >&2
      printf '  %s\n' "$loaded" >&2
      echo "  instead of:" >&2
      printf '  %s\n' "$expected" >&2
      status=1
    fi
    if [ "$arch" = x86_64 ]; then
      version=$(grep -A2 'LC_VERSION_MIN_MACOSX' <<<"$headers" | sed -n 's/^ *version //p')
    else
      version=$(grep -A4 'LC_BUILD_VERSION' <<<"$headers" | sed -n 's/^ *minos //p')
    fi
    if [ "$version" != "$minimum" ]; then
      echo "macos-check: $program for $target requires macOS '$version', not $minimum" >&2
      status=1
    fi
  done
done

# Each slice imports only what its oldest system exports, as Apple's lists say: the check a Mac
# build runs after each link (cmake/check_imports.cmake), on these programs.
imports() {  # binary slices -> the import check's status; what it said in binary.imports.log
  cmake -DNM="$llvm/bin/llvm-nm" -DPROGRAM="$1" -DSTUBS="$root/macos/stubs" -DEXPORTS="$root/macos/exports" \
        -DSLICES="$2" -P "$root/cmake/check_imports.cmake" >"$1.imports.log" 2>&1
}
for target in "${targets[@]}"; do
  for program in tessik orvane; do
    imports "$work/$target/$program" "${target%%-*}" ||
      { cat "$work/$target/$program.imports.log" >&2; status=1; }
  done
done
refused() {  # what log expected... -> fails unless the log says each expected line
  local said expected
  said=$(tr -s ' \n' '  ' < "$2")
  for expected in "${@:3}"; do
    grep -qF -- "$expected" <<<"$said" || { echo "macos-check: the $1 did not say: $expected" >&2; status=1; }
  done
}
planted="$work/planted/planted"
if imports "$planted" "x86_64;arm64"; then
  echo "macos-check: the import check passed a program that uses what 10.12 lacks and no system exports" >&2
  status=1
fi
refused "import check" "$planted.imports.log" \
  "_aligned_alloc (x86_64 slice) is not exported by macOS 10.12's libSystem" \
  "__ZnwmSt11align_val_t (x86_64 slice) is not exported by macOS 10.12's libc++" \
  "$nowhere (x86_64 slice) is not exported by macOS 10.12's libSystem" \
  "$nowhere (arm64 slice) is not exported by macOS 11.0's libSystem"
if grep -qE "(aligned_alloc|align_val_t) \(arm64 slice\)" "$planted.imports.log"; then
  echo "macos-check: the import check refused on arm64 what 11.0 exports" >&2
  status=1
fi
if cmake -DSTUBS="$work/planted" -DEXPORTS="$root/macos/exports" -P "$root/cmake/check_stubs.cmake" \
     >"$work/planted/stubs.log" 2>&1; then
  echo "macos-check: the stub check passed stubs that claim what Apple does not export" >&2
  status=1
fi
refused "stub check" "$work/planted/stubs.log" \
  "libSystem.tbd: _aligned_alloc (x86_64 slice) is not exported by macOS 10.12's libSystem" \
  "libSystem.tbd: $nowhere (arm64 slice) is not exported by macOS 11.0's libSystem" \
  "libc++.tbd: __ZnwmSt11align_val_t (x86_64 slice) is not exported by macOS 10.12's libc++" \
  "libSystem.tbd: _dispatch_assert_queue (x86_64 slice) is hidden by macOS 10.12's libSystem from programs for macOS 10.12"

if [ $status -eq 0 ]; then
  echo "macos-check: ${#sources[@]} sources and ${#portable_tests[@]} test sources compile, and tessik and orvane link, for x86_64-apple-macos10.12 and arm64-apple-macos11; each imports only what Apple's lists say its oldest system exports; planted symbols that 10.12 lacks and that no system exports are refused, by the stub check too"
fi
exit $status
