#!/usr/bin/env bash
# Proves the release plumbing on this machine, with stand-ins for codesign and plutil: each
# program is signed with the hardened runtime and our entitlements (and a secure timestamp
# with a real identity), the build verifies each signature, slice by slice, and fails when it
# differs, installing copies the signed files unchanged into new files, the package holds them
# and the entitlements, and configure says when Apple no longer supports the oldest system.
# The release build stays in the work folder, so a rerun relinks and re-signs only.
#
# usage: scripts/packaging-check.sh [work-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-"$root/build/packaging-check"}
# shellcheck source=scripts/lib/work-folder.sh
. "$root/scripts/lib/work-folder.sh"
# shellcheck source=scripts/lib/signing-stand-ins.sh
. "$root/scripts/lib/signing-stand-ins.sh"
# shellcheck source=scripts/lib/extra-entitlement.sh
. "$root/scripts/lib/extra-entitlement.sh"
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

make_signing_stand_ins "$work"
stand_ins=(-DHELPERS_CODESIGN="$work/codesign" -DHELPERS_PLUTIL="$work/plutil")

# Ad hoc: hardened runtime, entitlements, no timestamp; then the build's own verification.
configure "$work/build" -DHELPERS_CODESIGN_IDENTITY=- "${stand_ins[@]}" >/dev/null
rm -f "$work/build/tessik" "$work/build/orvane"  # relinked, so signed again
cmake --build "$work/build" >/dev/null
for program in orvane tessik; do
  binary="$work/build/$program"
  for expected in "--force --options runtime --entitlements $root/macos/entitlements.plist --sign - $binary" \
                  "--verify --strict --verbose=2 $binary" "-d --arch x86_64 --verbose=2 $binary" \
                  "-d --arch x86_64 --entitlements - --xml $binary"; do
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
# So does one with a sixth entitlement: the build holds signatures to the five, not to whatever
# plist it signed with (a sixth planted in macos/entitlements.plist is signed in just so).
entitlements_with_one_more "$root/macos/entitlements.plist" "$work/six.plist"
for signed in fewer six; do
  rm -f "$work/build/tessik"
  if FAKE_SIGNED_ENTITLEMENTS="$work/$signed.plist" cmake --build "$work/build" >"$work/differ.log" 2>&1; then
    fail "the build accepted a signature with other entitlements ($signed)"
  fi
  says "$work/differ.log" "carries the entitlements" ||
    fail "no clear message for other entitlements ($signed): $(cat "$work/differ.log")"
done
rm "$work/build/tessik"  # signed wrongly above
cmake --build "$work/build" >/dev/null

# The macOS workflow's signature step, here with the stand-ins: both programs as shipped, and
# three bad copies refused.
CODESIGN="$work/codesign" PLUTIL="$work/plutil" "$root/scripts/mac-signature-check.sh" \
  "$work/build/tessik" "$work/build/orvane" >"$work/signature-check.log" 2>&1 ||
  fail "the workflow's signature check failed: $(cat "$work/signature-check.log")"
[ "$(grep -c '^mac-signature-check: refused the copy' "$work/signature-check.log")" -eq 3 ] ||
  fail "the workflow's signature check did not refuse three bad copies: $(cat "$work/signature-check.log")"

# The verification on its own, over what a signature can get wrong.
verify() {  # program [more -D settings] -> status of the verification script, over both slices
  cmake -DCODESIGN="$work/codesign" -DPLUTIL="$work/plutil" -DPROGRAM="$1" -DSLICES="x86_64;arm64" "${@:2}" \
        -P "$root/cmake/verify_signature.cmake" >"$1.log" 2>&1
}
sign() {  # program, codesign arguments before --sign...
  local program=$1
  shift
  : > "$program"
  "$work/codesign" --force "$@" --sign - "$program"
}
entitlements_with_one_more "$root/macos/entitlements.plist" "$work/more.plist"
mkdir -p "$work/verify"
sign "$work/verify/good" --options runtime --entitlements "$root/macos/entitlements.plist"
verify "$work/verify/good" || fail "a good signature was refused: $(cat "$work/verify/good.log")"
sign "$work/verify/no-runtime" --entitlements "$root/macos/entitlements.plist"
: > "$work/verify/unsigned"
sign "$work/verify/fewer" --options runtime --entitlements "$work/fewer.plist"
sign "$work/verify/more" --options runtime --entitlements "$work/more.plist"
# One slice alone differing: codesign -d shows the host's slice unless --arch names the other.
sign "$work/verify/arm64-no-runtime" --options runtime --entitlements "$root/macos/entitlements.plist"
echo no > "$work/verify/arm64-no-runtime.fake-runtime.arm64"
sign "$work/verify/x86_64-more" --options runtime --entitlements "$root/macos/entitlements.plist"
cp "$work/more.plist" "$work/verify/x86_64-more.fake-entitlements.x86_64"
# A sixth entitlement planted in the plist the build signs with: once it passed, for the
# verification compared the signature with that very plist (as the build named it).
sign "$work/verify/planted-six" --options runtime --entitlements "$work/more.plist"
if verify "$work/verify/planted-six" -DENTITLEMENTS="$work/more.plist"; then
  fail "the verification accepted a sixth entitlement planted in the signed plist"
fi
says "$work/verify/planted-six.log" "not the five" ||
  fail "planted-six: unclear refusal: $(cat "$work/verify/planted-six.log")"
for case in no-runtime:"lacks the hardened runtime" unsigned:"does not verify" \
            fewer:"carries the entitlements" more:"carries the entitlements" \
            arm64-no-runtime:"(arm64 slice) lacks the hardened runtime" \
            x86_64-more:"(x86_64 slice) carries the entitlements"; do
  name=${case%%:*}
  if verify "$work/verify/$name"; then fail "the verification accepted a signature ($name)"; fi
  says "$work/verify/$name.log" "${case#*:}" || fail "$name: unclear refusal: $(cat "$work/verify/$name.log")"
done

# Installing, stripping asked for, copies the signed files as they are, each time into a new
# file: macOS caches a signature per file, so bytes written into an installed program that has
# run would make it die. A second install of the same build replaces each file too (a new inode)
# and leaves a link to the old one as it was.
cmake --install "$work/build" --prefix "$work/prefix" --strip >/dev/null
for program in tessik orvane; do
  cmp -s "$work/build/$program" "$work/prefix/bin/$program" ||
    fail "cmake --install changed $program after it was signed"
  ln "$work/prefix/bin/$program" "$work/prefix/$program.first"
done
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
for program in tessik orvane; do
  [ "$(stat -c %i "$work/prefix/bin/$program")" != "$(stat -c %i "$work/prefix/$program.first")" ] ||
    fail "a second install kept $program's file instead of replacing it"
  cmp -s "$work/build/$program" "$work/prefix/bin/$program" || fail "the second install changed $program"
  cmp -s "$work/build/$program" "$work/prefix/$program.first" || fail "the second install wrote into the first install's $program"
done

(cd "$work/build" && cpack -G TGZ >/dev/null)
tarball=$(ls "$work"/build/host-helpers-*.tar.gz)
listing=$(tar -tzf "$tarball")
for file in bin/tessik bin/orvane share/host-helpers/entitlements.plist; do
  grep -q "/$file\$" <<<"$listing" || fail "$(basename "$tarball") lacks $file"
done

# What configure says of each toolchain: one note where Apple no longer supports the oldest
# system (by SDK, else by compiler), nothing where it does.
cat > "$work/deployment.cmake" <<CMAKE
include("$root/cmake/apple_release.cmake")
helpers_note_deployment_support("\${SDK}" "\${ID}" "\${VERSION}" "\${TARGET}")
CMAKE
while IFS='|' read -r sdk id version target expected; do
  said=$(cmake -DSDK="$sdk" -DID="$id" -DVERSION="$version" -DTARGET="$target" -P "$work/deployment.cmake" 2>&1) ||
    fail "the deployment note failed for $sdk $id $version $target: $said"
  if [ -z "$expected" ]; then
    [ -z "$said" ] || fail "a note for $sdk $id $version $target: $said"
  else
    grep -qF -- "$expected" <<<"$said" || fail "for $sdk $id $version $target, no note '$expected': $said"
  fi
done <<'CASES'
12.3|AppleClang|13.1.6|10.12|
13.0|AppleClang|14.0.0|10.12|macOS 10.12 is below what Apple clang 14.0.0 with the macOS 13.0 SDK supports (macOS 10.13)
15.5|AppleClang|17.0.0|10.13|
26.0|AppleClang|17.0.0|10.12|macOS 10.12 is below what Apple clang 17.0.0 with the macOS 26.0 SDK supports (macOS 11.0)
27.0|AppleClang|21.0.0|10.12|macOS 10.12 (x86_64) and 11.0 (arm64) are below what Apple clang 21.0.0 with the macOS 27.0 SDK supports (macOS 12.0)
|AppleClang|15.0.0|10.12|macOS 10.12 is below what Apple clang 15.0.0 supports (macOS 10.13)
|AppleClang|13.1.6|10.12|
|Clang|17.0.0|10.12|
CASES

echo "packaging-check: entitlements, signing and its verification per slice, install into new files, package and the toolchain note as expected"
