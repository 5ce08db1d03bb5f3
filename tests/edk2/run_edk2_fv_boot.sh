#!/usr/bin/env bash
# run_edk2_fv_boot.sh CODE CHECKER EXPECTED LOG
#
# The fv checker's boot (tests/firmware/fv/run_fv_boot.sh) of the OVMF code
# image EDK II built with the board package, its companions and the consumer
# module: the board image's checks (EXPECTED) and the consumer's
# (expected_consumer_checks.txt here) must all pass, and no other.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 4 ] || { sed -n '2,2p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
code=$1 checker=$2 expected=$3 log=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/run_edk2_fv_boot.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$expected" "$here/expected_consumer_checks.txt" >"$work/expected"
"$here/../firmware/fv/run_fv_boot.sh" --quiet --code "$code" --checker "$checker" --expected "$work/expected" \
  --log "$log" --timeout 200
