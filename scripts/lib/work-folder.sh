# shellcheck shell=bash
# Sourced by the checks: a work folder that the check made itself, and nothing else, may be
# reused or emptied. A folder that exists, holds something and lacks our mark is refused.
#
# claim_work_folder folder check-name
claim_work_folder() {
  local folder=$1 check=$2
  local mark="$folder/.made-by-$check"
  if [ -e "$folder" ] && [ ! -e "$mark" ] && [ -n "$(ls -A "$folder" 2>/dev/null)" ]; then
    echo "$check: $folder holds files it did not make; give an empty or new folder" >&2
    exit 1
  fi
  mkdir -p "$folder"
  : > "$mark"
}
