# shellcheck shell=bash
# Sourced by the checks that sign here: stand-ins for codesign and plutil, written into a folder.
# codesign records each call in <folder>/codesign.calls. Signing keeps, beside the file, the
# entitlements it was given (or those of FAKE_SIGNED_ENTITLEMENTS) and whether the hardened
# runtime was asked for; the display calls answer from there as the real one does, for the slice
# that --arch names, where <file>.fake-runtime.<arch> or <file>.fake-entitlements.<arch> may say
# otherwise for that slice alone. plutil converts a property list to JSON.
#
# make_signing_stand_ins folder
make_signing_stand_ins() {
  local folder=$1
  cat > "$folder/codesign" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >> "$(dirname "$0")/codesign.calls"
for last; do :; done
slice_state() {  # kind arch -> the file holding that slice's state
  if [ -n "$2" ] && [ -f "$last.fake-$1.$2" ]; then echo "$last.fake-$1.$2"; else echo "$last.fake-$1"; fi
}
case "$1" in
  --force)
    entitlements=; runtime=no
    while [ $# -gt 1 ]; do
      case "$1" in
        --entitlements) entitlements=$2; shift ;;
        --options) [ "$2" = runtime ] && runtime=yes; shift ;;
      esac
      shift
    done
    rm -f "$last".fake-*
    if [ -n "${FAKE_SIGNED_ENTITLEMENTS:-$entitlements}" ]; then
      cp "${FAKE_SIGNED_ENTITLEMENTS:-$entitlements}" "$last.fake-entitlements"
    else
      printf '<plist version="1.0"><dict/></plist>\n' > "$last.fake-entitlements"
    fi
    echo "$runtime" > "$last.fake-runtime" ;;
  --remove-signature) rm -f "$last".fake-* ;;
  --verify) [ -f "$last.fake-runtime" ] || { echo "$last: code object is not signed at all" >&2; exit 1; } ;;
  -d)
    shift
    arch=; entitlements=no
    while [ $# -gt 1 ]; do
      case "$1" in
        --arch) arch=$2; shift ;;
        --entitlements) entitlements=yes ;;
      esac
      shift
    done
    [ -f "$last.fake-runtime" ] || { echo "$last: code object is not signed at all" >&2; exit 1; }
    if [ $entitlements = yes ]; then cat "$(slice_state entitlements "$arch")"
    elif [ "$(cat "$(slice_state runtime "$arch")")" = yes ]; then echo "CodeDirectory v=20500 size=1 flags=0x10000(runtime) hashes=1+7" >&2
    else echo "CodeDirectory v=20500 size=1 flags=0x2(adhoc) hashes=1+7" >&2
    fi ;;
esac
SH
  cat > "$folder/plutil" <<'SH'
#!/usr/bin/env python3
# plutil -convert json -o - FILE
import json, plistlib, sys
with open(sys.argv[-1], "rb") as f:
    json.dump(plistlib.load(f), sys.stdout)
SH
  chmod +x "$folder/codesign" "$folder/plutil"
}
