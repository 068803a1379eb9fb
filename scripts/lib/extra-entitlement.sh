# shellcheck shell=bash
# Sourced by the signature checks: our entitlements and one more (get-task-allow), which a
# verification must refuse.
#
# entitlements_with_one_more our-entitlements.plist out.plist
entitlements_with_one_more() {
  python3 - "$1" "$2" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    entitlements = plistlib.load(f)
entitlements["com.apple.security.get-task-allow"] = True
with open(sys.argv[2], "wb") as f:
    plistlib.dump(entitlements, f)
PY
}
