#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the checks need, if any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++                       # the build
  clang clang-14 lld-14 llvm-14                # sanitizer build, fuzzers, macOS compile check
  libc++-14-dev libc++abi-14-dev               # libc++ headers for the macOS compile check
  libclang-rt-14-dev                           # sanitizer and libFuzzer runtimes
  valgrind                                     # memcheck of the programs' runs
  libgtest-dev libgmock-dev libbenchmark-dev   # tests and benchmarks
  nlohmann-json3-dev                           # the substitute's preference store reader
  libicu-dev                                   # the UTF-8 decoder fuzzer's reference
  psmisc                                       # /usr/bin/killall, which tessik runs
  libxcb1-dev                                  # the X desktop as a window source on Linux
  xvfb openbox                                 # throwaway desktops for tests and the run command
  xdotool                                      # a yardstick in the desktop benchmark
  python3                                      # benchmark script
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
