#!/usr/bin/env bash
# On a Mac: installs a build twice into one prefix, runs the installed programs after each
# install (scripts/mac-run-check.sh) and checks that the second install put new files in place
# (new inodes). macOS caches a signature per file, so an install that wrote into the installed,
# already-run file would make the program die with "Code Signature Invalid".
#
# usage: scripts/mac-install-check.sh build-folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
inode() { stat -f %i "$1"; }  # macOS's stat

cmake --install "$build" --prefix "$prefix"
"$root/scripts/mac-run-check.sh" "$prefix/bin"
first_tessik=$(inode "$prefix/bin/tessik")
first_orvane=$(inode "$prefix/bin/orvane")
cmake --install "$build" --prefix "$prefix"
"$root/scripts/mac-run-check.sh" "$prefix/bin"
[ "$(inode "$prefix/bin/tessik")" != "$first_tessik" ] || { echo "mac-install-check: the second install kept tessik's file" >&2; exit 1; }
[ "$(inode "$prefix/bin/orvane")" != "$first_orvane" ] || { echo "mac-install-check: the second install kept orvane's file" >&2; exit 1; }
echo "mac-install-check: each install put new files in place, and the installed programs ran"
