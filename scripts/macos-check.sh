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
llvm=/usr/lib/llvm-14
libcxx="$llvm/include/c++/v1"

for tool in "$llvm/bin/clang++" "$llvm/bin/ld64.lld" "$llvm/bin/llvm-objcopy" "$llvm/bin/llvm-objdump" \
            "$(command -v ninja || echo ninja)"; do
  [ -x "$tool" ] || { echo "macos-check: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[ -f "$libcxx/__config_site" ] || { echo "macos-check: libc++ headers missing (libc++-14-dev)" >&2; exit 1; }

# shellcheck source=scripts/lib/work-folder.sh
. "$root/scripts/lib/work-folder.sh"
claim_work_folder "$work" macos-check
mkdir -p "$work/config" "$work/arm64/gnu" "$work/arm64/bits" "$work/tests-shims"
# Files below are rewritten only when their text changes, so ninja sees nothing new.
put() {  # file < text
  local file=$1
  cat > "$file.new"
  if cmp -s "$file.new" "$file"; then rm "$file.new"; else mv "$file.new" "$file"; fi
}
# Debian's libc++ settings switch the availability annotations off; our copy leaves them on.
grep -v '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$libcxx/__config_site" | put "$work/config/__config_site"
# glibc's headers stand in for the Mac's C headers; for arm64 they need two 64-bit shims.
: | put "$work/arm64/gnu/stubs-32.h"
printf '#define __WORDSIZE 64\n#define __WORDSIZE_TIME64_COMPAT32 1\n#define __SYSCALL_WORDSIZE 64\n' |
  put "$work/arm64/bits/wordsize.h"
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
  local extra=("${@:2}")
  [[ $1 == arm64-* ]] && extra+=(-isystem "$work/arm64")
  printf '%s ' -target "$1" -std=c++20 -nostdinc++ "${extra[@]}" \
    -isystem "$work/config" -isystem "$libcxx" -isystem /usr/include/x86_64-linux-gnu \
    -U__nonnull -U__nullable -D_XOPEN_SOURCE=700 -D_DEFAULT_SOURCE \
    -Wall -Wextra -Werror -I "$root"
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
if strays=$(cd "$root" && grep -rl 'objc_msgSend' runtime apple tessik orvane --include='*.cpp' --include='*.h' 2>/dev/null |
            grep -v -e '^apple/objc_messages_mac.cpp$' -e '^apple/objc_runtime.h$' -e '^apple/substitute/'); then
  echo "macos-check: objc_msgSend used outside apple/objc_messages_mac.cpp: $strays" >&2
  exit 1
fi

# Product code only: the substitute, tests and benchmarks never ship.
mapfile -t sources < <(cd "$root" && find runtime apple tessik/src orvane -path apple/substitute -prune -o -name '*.cpp' -print 2>/dev/null | sort)
# Compiled, not linked: the layouts of our declarations on each macOS target, and the tests
# that a Mac builds (tests/CMakeLists.txt's portable_tests), so none uses what 10.12 lacks.
layout_check=tests/apple/declarations_layout.cpp
mapfile -t portable_tests < <(sed -n '/^add_executable(portable_tests$/,/)$/{s/^  \([^ )]*\.cpp\))\{0,1\}$/tests\/\1/p}' "$root/tests/CMakeLists.txt" |
                              grep -vxF "$layout_check")
[ ${#portable_tests[@]} -gt 0 ] || { echo "macos-check: no portable tests found in tests/CMakeLists.txt" >&2; exit 1; }

# Which objects and which system libraries make each program (as CMakeLists.txt links them).
program_objects() {  # program -> object-name patterns
  case $1 in
    tessik) echo "runtime_* tessik_*" ;;
    orvane) echo "runtime_* apple_* orvane_*" ;;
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

# The build, as ninja rules: every compile, the renaming of glibc's two odd names, each link.
{
  echo "ninja_required_version = 1.5"
  echo "rule compile"
  echo "  command = $llvm/bin/clang++ \$flags -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = compile \$in for \$target"
  echo "rule rename"
  echo "  command = $llvm/bin/llvm-objcopy --redefine-sym ___errno_location=___error --redefine-sym ___xpg_strerror_r=_strerror_r \$in \$out"
  echo "  description = respell glibc's names in \$in"
  echo "rule link"
  echo "  command = $llvm/bin/ld64.lld -arch \$arch -platform_version macos \$minimum 11.0 -o \$out \$in"
  echo "  description = link \$out"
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

if [ $status -eq 0 ]; then
  echo "macos-check: ${#sources[@]} sources and ${#portable_tests[@]} test sources compile, and tessik and orvane link, for x86_64-apple-macos10.12 and arm64-apple-macos11"
fi
exit $status
