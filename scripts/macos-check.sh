#!/usr/bin/env bash
# Compiles every product source for macOS (x86_64 10.12 and arm64 11) with clang and libc++'s
# headers, availability annotations on, so nothing newer than the deployment target slips in;
# then checks that the objects use only symbols that we allow on purpose.
#
# usage: scripts/macos-check.sh [work-folder]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/macos-check"}
llvm=/usr/lib/llvm-14
libcxx="$llvm/include/c++/v1"
allowed="$root/scripts/macos-allowed-symbols.txt"

for tool in "$llvm/bin/clang++" "$llvm/bin/llvm-nm"; do
  [ -x "$tool" ] || { echo "macos-check: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
[ -f "$libcxx/__config_site" ] || { echo "macos-check: libc++ headers missing (libc++-14-dev)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/config" "$work/arm64/gnu" "$work/arm64/bits"
# Debian's libc++ settings switch the availability annotations off; our copy leaves them on.
grep -v '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$libcxx/__config_site" > "$work/config/__config_site"
# glibc's headers stand in for the Mac's C headers; for arm64 they need two 64-bit shims.
: > "$work/arm64/gnu/stubs-32.h"
printf '#define __WORDSIZE 64\n#define __WORDSIZE_TIME64_COMPAT32 1\n#define __SYSCALL_WORDSIZE 64\n' \
  > "$work/arm64/bits/wordsize.h"

compile() {  # target source object
  local extra=()
  [[ $1 == arm64-* ]] && extra=(-isystem "$work/arm64")
  "$llvm/bin/clang++" -target "$1" -std=c++20 -nostdinc++ "${extra[@]}" \
    -isystem "$work/config" -isystem "$libcxx" -isystem /usr/include/x86_64-linux-gnu \
    -U__nonnull -U__nullable -D_XOPEN_SOURCE=700 -D_DEFAULT_SOURCE \
    -Wall -Wextra -Werror -I "$root" -c "$2" -o "$3"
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
status=0
for target in x86_64-apple-macos10.12 arm64-apple-macos11; do
  objects=()
  for source in "${sources[@]}"; do
    object="$work/$target/${source//\//_}.o"
    mkdir -p "$work/$target"
    if ! compile "$target" "$root/$source" "$object"; then
      echo "macos-check: $source does not compile for $target" >&2
      status=1
      continue
    fi
    objects+=("$object")
  done
  [ ${#objects[@]} -gt 0 ] || continue
  "$llvm/bin/llvm-nm" --defined-only --extern-only -j "${objects[@]}" 2>/dev/null | sort -u > "$work/$target.defined"
  "$llvm/bin/llvm-nm" --undefined-only -j "${objects[@]}" 2>/dev/null | sort -u |
    comm -23 - "$work/$target.defined" > "$work/$target.undefined"
  while IFS= read -r symbol; do
    [ -n "$symbol" ] || continue
    matched=0
    while IFS= read -r pattern; do
      # shellcheck disable=SC2053  # the allow-list holds glob patterns on purpose
      if [[ $symbol == $pattern ]]; then matched=1; break; fi
    done < <(grep -v -e '^#' -e '^[[:space:]]*$' "$allowed")
    if [ $matched -eq 0 ]; then
      echo "macos-check: $target: $symbol is not on the macOS allow-list (scripts/macos-allowed-symbols.txt)" >&2
      status=1
    fi
  done < "$work/$target.undefined"
done

if [ $status -eq 0 ]; then
  echo "macos-check: ${#sources[@]} sources compile for x86_64-apple-macos10.12 and arm64-apple-macos11; symbols allowed"
fi
exit $status
