# shellcheck shell=bash
# Sourced by the checks that compile for macOS here: this machine's LLVM 14 with Debian's libc++
# headers (availability annotations switched back on) and glibc's headers standing in for the
# Mac's C headers.
#
# mac_llvm, mac_libcxx            where they are
# put_if_changed file < text       writes file only when its text changes, so ninja sees nothing new
# make_mac_headers folder          writes the header stand-ins into folder (config/, arm64/)
# mac_header_flags folder [arm64]  prints the options that put those headers in place (with the
#                                  arm64 shims, which are harmless for x86_64, when asked)
# mac_compile_flags folder target  prints the compiler options for a target (-target included)
# mac_glibc_respellings            llvm-objcopy options that give glibc's two odd names, which
#                                  its headers leave in our objects, their Mac spelling

mac_llvm=/usr/lib/llvm-14
mac_libcxx="$mac_llvm/include/c++/v1"

put_if_changed() {
  local file=$1
  cat > "$file.new"
  if cmp -s "$file.new" "$file"; then rm "$file.new"; else mv "$file.new" "$file"; fi
}

make_mac_headers() {
  local folder=$1
  [ -f "$mac_libcxx/__config_site" ] || { echo "libc++ headers missing (libc++-14-dev)" >&2; return 1; }
  mkdir -p "$folder/config" "$folder/arm64/gnu" "$folder/arm64/bits"
  # Debian's libc++ settings switch the availability annotations off; our copy leaves them on.
  grep -v '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$mac_libcxx/__config_site" |
    put_if_changed "$folder/config/__config_site"
  # glibc's headers are x86_64's; for arm64 they need two 64-bit shims.
  : | put_if_changed "$folder/arm64/gnu/stubs-32.h"
  printf '#define __WORDSIZE 64\n#define __WORDSIZE_TIME64_COMPAT32 1\n#define __SYSCALL_WORDSIZE 64\n' |
    put_if_changed "$folder/arm64/bits/wordsize.h"
}

# -U__nonnull -U__nullable: clang predefines them for Apple targets and glibc's headers then fail.
# _XOPEN_SOURCE and _DEFAULT_SOURCE: the POSIX and BSD declarations a Mac has, not the GNU ones.
mac_header_flags() {
  local folder=$1 arm64=${2:-}
  local shims=()
  [ -n "$arm64" ] && shims=(-isystem "$folder/arm64")
  printf '%s ' -nostdinc++ "${shims[@]}" -isystem "$folder/config" -isystem "$mac_libcxx" \
    -isystem /usr/include/x86_64-linux-gnu -U__nonnull -U__nullable -D_XOPEN_SOURCE=700 -D_DEFAULT_SOURCE
}

mac_compile_flags() {
  local folder=$1 target=$2
  printf '%s ' -target "$target" -std=c++20
  if [[ $target == arm64-* ]]; then mac_header_flags "$folder" arm64; else mac_header_flags "$folder"; fi
}

# shellcheck disable=SC2034  # used by the scripts that source this
mac_glibc_respellings=(--redefine-sym ___errno_location=___error --redefine-sym ___xpg_strerror_r=_strerror_r)
