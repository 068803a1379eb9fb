#!/usr/bin/env bash
# Holds each program's signature to what we ship (cmake/verify_signature.cmake: valid under the
# strict rules, hardened runtime and exactly the five entitlements in the x86_64 and the arm64 slice),
# then proves the verification refuses three bad copies of the first program, made with codesign
# itself: signed without the hardened runtime, signed with one extra entitlement, unsigned.
# On a Mac it uses the real codesign and plutil; CODESIGN and PLUTIL name others.
#
# usage: scripts/mac-signature-check.sh program...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/extra-entitlement.sh
. "$root/scripts/lib/extra-entitlement.sh"
codesign=${CODESIGN:-$(command -v codesign || echo codesign)}
plutil=${PLUTIL:-$(command -v plutil || echo plutil)}
entitlements="$root/macos/entitlements.plist"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "mac-signature-check: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "name the programs to check"

verify() {  # program log -> the verification's status; what it said in log
  cmake -DCODESIGN="$codesign" -DPLUTIL="$plutil" -DPROGRAM="$1" -DSLICES="x86_64;arm64" \
        -P "$root/cmake/verify_signature.cmake" >"$2" 2>&1
}

for program; do
  verify "$program" "$scratch/verify.log" || fail "$(cat "$scratch/verify.log")"
  echo "mac-signature-check: $program is signed as shipped, in both slices"
done

entitlements_with_one_more "$entitlements" "$scratch/extra.plist"
sample=$1
cp "$sample" "$scratch/no-runtime"
"$codesign" --force --entitlements "$entitlements" --sign - "$scratch/no-runtime"
cp "$sample" "$scratch/extra-entitlement"
"$codesign" --force --options runtime --entitlements "$scratch/extra.plist" --sign - "$scratch/extra-entitlement"
cp "$sample" "$scratch/unsigned"
"$codesign" --remove-signature "$scratch/unsigned"
for case in "no-runtime:lacks the hardened runtime" "extra-entitlement:carries the entitlements" \
            "unsigned:does not verify"; do
  copy="$scratch/${case%%:*}"
  if verify "$copy" "$copy.log"; then fail "the verification accepted a copy ${case%%:*}"; fi
  tr -s ' \n' '  ' < "$copy.log" | grep -qF -- "${case#*:}" ||
    fail "the copy ${case%%:*} was refused for another reason: $(cat "$copy.log")"
  echo "mac-signature-check: refused the copy ${case%%:*}: ${case#*:}"
done
