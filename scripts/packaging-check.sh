#!/usr/bin/env bash
# Proves the release plumbing on this machine, with stand-ins for codesign and plutil: each
# program is signed with the hardened runtime and our entitlements (and a secure timestamp
# with a real identity), the build verifies each signature and fails when it differs,
# installing copies the signed files unchanged, the package holds them and the entitlements,
# and a toolchain that cannot target the oldest supported macOS is refused at configure time.
# The release build stays in the work folder, so a rerun relinks and re-signs only.
#
# usage: scripts/packaging-check.sh [work-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/packaging-check"}
# shellcheck source=scripts/lib/work-folder.sh
. "$root/scripts/lib/work-folder.sh"
claim_work_folder "$work" packaging-check
rm -rf "$work/codesign.calls" "$work/verify" "$work/prefix" "$work"/build/host-helpers-*.tar.gz
fail() { echo "packaging-check: $*" >&2; exit 1; }
says() {  # file text: whether the file says the text, however CMake wrapped its lines
  tr -s ' \n' '  ' < "$1" | grep -qF -- "$2"
}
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

# Stand-ins. codesign records each call; signing keeps the entitlements it was given (or those
# of FAKE_SIGNED_ENTITLEMENTS) and whether the hardened runtime was asked for beside the file,
# and the display calls answer from there as the real one does. plutil converts to JSON.
cat > "$work/codesign" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >> "$(dirname "$0")/codesign.calls"
for last; do :; done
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
    cp "${FAKE_SIGNED_ENTITLEMENTS:-$entitlements}" "$last.fake-entitlements"
    echo "$runtime" > "$last.fake-runtime" ;;
  --verify) [ -f "$last.fake-runtime" ] || { echo "$last: code object is not signed at all" >&2; exit 1; } ;;
  -d)
    if [ "$2" = --entitlements ]; then cat "$last.fake-entitlements"
    elif [ "$(cat "$last.fake-runtime")" = yes ]; then echo "CodeDirectory v=20500 size=1 flags=0x10000(runtime) hashes=1+7" >&2
    else echo "CodeDirectory v=20500 size=1 flags=0x2(adhoc) hashes=1+7" >&2
    fi ;;
esac
SH
cat > "$work/plutil" <<'SH'
#!/usr/bin/env python3
# plutil -convert json -o - FILE
import json, plistlib, sys
with open(sys.argv[-1], "rb") as f:
    json.dump(plistlib.load(f), sys.stdout)
SH
chmod +x "$work/codesign" "$work/plutil"
stand_ins=(-DHELPERS_CODESIGN="$work/codesign" -DHELPERS_PLUTIL="$work/plutil")

# Ad hoc: hardened runtime, entitlements, no timestamp; then the build's own verification.
configure "$work/build" -DHELPERS_CODESIGN_IDENTITY=- "${stand_ins[@]}" >/dev/null
rm -f "$work/build/tessik" "$work/build/orvane"  # relinked, so signed again
cmake --build "$work/build" >/dev/null
for program in orvane tessik; do
  binary="$work/build/$program"
  for expected in "--force --options runtime --entitlements $root/macos/entitlements.plist --sign - $binary" \
                  "--verify --strict --verbose=2 $binary" "-d --verbose=2 $binary" \
                  "-d --entitlements - --xml $binary"; do
    grep -qxF -- "$expected" "$work/codesign.calls" ||
      fail "$program: no call 'codesign $expected'; calls: $(cat "$work/codesign.calls")"
  done
done
[ "$(grep -c -- '--sign' "$work/codesign.calls")" -eq 2 ] || fail "expected two signings: $(cat "$work/codesign.calls")"

# A real identity adds a secure timestamp.
: > "$work/codesign.calls"
configure "$work/build" "-DHELPERS_CODESIGN_IDENTITY=Developer ID Application: Example (TEAM123456)" >/dev/null
rm -f "$work/build/tessik" "$work/build/orvane"
cmake --build "$work/build" >/dev/null
grep -qxF -- "--force --options runtime --timestamp --entitlements $root/macos/entitlements.plist --sign Developer ID Application: Example (TEAM123456) $work/build/tessik" \
  "$work/codesign.calls" || fail "signing with an identity lacks --timestamp: $(cat "$work/codesign.calls")"

# A signature whose entitlements differ fails the build.
python3 - "$work/fewer.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"com.apple.security.cs.allow-jit": True}, f)
PY
rm "$work/build/tessik"
if FAKE_SIGNED_ENTITLEMENTS="$work/fewer.plist" cmake --build "$work/build" >"$work/differ.log" 2>&1; then
  fail "the build accepted a signature with other entitlements"
fi
says "$work/differ.log" "the signature carries the entitlements" ||
  fail "no clear message for other entitlements: $(cat "$work/differ.log")"
cmake --build "$work/build" >/dev/null

# The verification on its own, over what a signature can get wrong.
verify() {  # program -> status of the verification script
  cmake -DCODESIGN="$work/codesign" -DPLUTIL="$work/plutil" -DPROGRAM="$1" \
        -DENTITLEMENTS="$root/macos/entitlements.plist" -P "$root/cmake/verify_signature.cmake" >"$1.log" 2>&1
}
sign() {  # program, codesign arguments before --sign...
  local program=$1
  shift
  : > "$program"
  "$work/codesign" --force "$@" --sign - "$program"
}
python3 - "$work/more.plist" "$root/macos/entitlements.plist" <<'PY'
import plistlib, sys
with open(sys.argv[2], "rb") as f:
    entitlements = plistlib.load(f)
entitlements["com.apple.security.get-task-allow"] = True
with open(sys.argv[1], "wb") as f:
    plistlib.dump(entitlements, f)
PY
mkdir -p "$work/verify"
sign "$work/verify/good" --options runtime --entitlements "$root/macos/entitlements.plist"
verify "$work/verify/good" || fail "a good signature was refused: $(cat "$work/verify/good.log")"
sign "$work/verify/no-runtime" --entitlements "$root/macos/entitlements.plist"
: > "$work/verify/unsigned"
sign "$work/verify/fewer" --options runtime --entitlements "$work/fewer.plist"
sign "$work/verify/more" --options runtime --entitlements "$work/more.plist"
for case in no-runtime:"lacks the hardened runtime" unsigned:"does not verify" \
            fewer:"carries the entitlements" more:"carries the entitlements"; do
  name=${case%%:*}
  if verify "$work/verify/$name"; then fail "the verification accepted a signature ($name)"; fi
  says "$work/verify/$name.log" "${case#*:}" || fail "$name: unclear refusal: $(cat "$work/verify/$name.log")"
done

# Installing, stripping asked for, copies the signed files as they are.
cmake --install "$work/build" --prefix "$work/prefix" --strip >/dev/null
for program in tessik orvane; do
  cmp -s "$work/build/$program" "$work/prefix/bin/$program" ||
    fail "cmake --install changed $program after it was signed"
done

(cd "$work/build" && cpack -G TGZ >/dev/null)
tarball=$(ls "$work"/build/host-helpers-*.tar.gz)
listing=$(tar -tzf "$tarball")
for file in bin/tessik bin/orvane share/host-helpers/entitlements.plist; do
  grep -q "/$file\$" <<<"$listing" || fail "$(basename "$tarball") lacks $file"
done

# Which toolchains may build for the oldest supported macOS.
cat > "$work/deployment.cmake" <<CMAKE
include("$root/cmake/apple_release.cmake")
helpers_check_deployment_target("\${ID}" "\${VERSION}" "\${TARGET}" "\${ACCEPT}")
CMAKE
deployment() {  # compiler-id version target accept-risk -> status
  cmake -DID="$1" -DVERSION="$2" -DTARGET="$3" -DACCEPT="$4" -P "$work/deployment.cmake" >"$work/deployment.log" 2>&1
}
for case in "AppleClang 13.1.6 10.12 OFF:0" "AppleClang 14.0.0 10.13 OFF:0" "Clang 17.0.0 10.12 OFF:0" \
            "AppleClang 14.0.0 10.12 OFF:1" "AppleClang 15.0.0 10.12 OFF:1" "AppleClang 14.0.0 10.12 ON:0"; do
  read -r -a arguments <<<"${case%:*}"
  status=0
  deployment "${arguments[@]}" || status=1
  [ "$status" = "${case##*:}" ] || fail "deployment target check for ${case%:*}: status $status; $(cat "$work/deployment.log")"
  if [ "$status" = 1 ]; then
    says "$work/deployment.log" "HELPERS_ACCEPT_DEPLOYMENT_TARGET_RISK" ||
      fail "the refusal does not say what to do: $(cat "$work/deployment.log")"
  fi
done

echo "packaging-check: entitlements, signing and its verification, install, package and toolchain check as expected"
