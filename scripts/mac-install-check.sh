#!/usr/bin/env bash
# On a Mac: installs a build twice into one prefix, runs the installed programs after each
# install (scripts/mac-run-check.sh) and checks that the second install put new files in place
# (new inodes). macOS caches a signature per file, so an install that wrote into the installed,
# already-run file would make the program die with "Code Signature Invalid". The first install's
# files are held by hard links while the second runs: a freed inode number may be given again, so
# a number compared without its file proves nothing.
#
# usage: scripts/mac-install-check.sh build-folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
held="$prefix/first-install"  # on the prefix's file system, where a hard link can be made
mkdir "$held"

cmake --install "$build" --prefix "$prefix"
"$root/scripts/mac-run-check.sh" "$prefix/bin"
for program in tessik orvane; do ln "$prefix/bin/$program" "$held/$program"; done
cmake --install "$build" --prefix "$prefix"
"$root/scripts/mac-run-check.sh" "$prefix/bin"
for program in tessik orvane; do
  if [ "$prefix/bin/$program" -ef "$held/$program" ]; then
    echo "mac-install-check: the second install kept $program's file" >&2
    exit 1
  fi
done
echo "mac-install-check: each install put new files in place, and the installed programs ran"
