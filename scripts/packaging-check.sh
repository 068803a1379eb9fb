#!/usr/bin/env bash
# Proves the release plumbing on this machine: signing is refused clearly without codesign,
# runs codesign with the hardened runtime and our entitlements when an identity is given,
# `cmake --install` puts both programs in bin, and the package holds them and the entitlements.
#
# usage: scripts/packaging-check.sh [work-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/packaging-check"}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "packaging-check: $*" >&2; exit 1; }
configure() {  # build-folder, extra cmake arguments...
  local folder=$1
  shift
  cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHELPERS_BUILD_TESTS=OFF "$@"
}

# The entitlements: exactly the five, each true.
python3 - "$root/macos/entitlements.plist" <<'PY' || fail "macos/entitlements.plist is not as it must be"
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    entitlements = plistlib.load(f)
expected = {
    "com.apple.security.cs.allow-jit",
    "com.apple.security.cs.allow-unsigned-executable-memory",
    "com.apple.security.cs.disable-library-validation",
    "com.apple.security.device.audio-input",
    "com.apple.security.device.camera",
}
sys.exit(0 if set(entitlements) == expected and all(v is True for v in entitlements.values()) else 1)
PY

# Signing asked for where there is no codesign: a clear message at configure time.
if ! command -v codesign >/dev/null; then
  if configure "$work/no-codesign" -DHELPERS_CODESIGN_IDENTITY=- >"$work/no-codesign.log" 2>&1; then
    fail "configuring with a signing identity and no codesign succeeded"
  fi
  grep -q "Signing was asked for" "$work/no-codesign.log" ||
    fail "no clear message when codesign is missing: $(cat "$work/no-codesign.log")"
fi

# A stand-in codesign that records how it was called.
cat > "$work/codesign" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >> "$(dirname "$0")/codesign.calls"
SH
chmod +x "$work/codesign"
configure "$work/build" -DHELPERS_CODESIGN_IDENTITY=- -DHELPERS_CODESIGN="$work/codesign" >/dev/null
cmake --build "$work/build" >/dev/null
for program in orvane tessik; do
  expected="--force --options runtime --entitlements $root/macos/entitlements.plist --sign - $work/build/$program"
  grep -qxF -- "$expected" "$work/codesign.calls" ||
    fail "$program was not signed as expected; codesign calls: $(cat "$work/codesign.calls")"
done
[ "$(wc -l < "$work/codesign.calls")" -eq 2 ] || fail "expected two codesign calls: $(cat "$work/codesign.calls")"

cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
for file in bin/tessik bin/orvane; do
  [ -x "$work/prefix/$file" ] || fail "cmake --install did not put $file in the prefix"
done

(cd "$work/build" && cpack -G TGZ >/dev/null)
tarball=$(ls "$work"/build/host-helpers-*.tar.gz)
listing=$(tar -tzf "$tarball")
for file in bin/tessik bin/orvane share/host-helpers/entitlements.plist; do
  grep -q "/$file\$" <<<"$listing" || fail "$(basename "$tarball") lacks $file"
done

echo "packaging-check: entitlements, signing, install and package as expected"
