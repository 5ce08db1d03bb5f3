#!/usr/bin/env bash
# Reads a packaged image with UEFIExtract, an independent parser, and checks
# what it found:
#   - UEFIExtract prints every problem it meets while parsing (bad checksums,
#     bad sizes, failed decompression) as a line on its output, and exits 0
#     all the same: any such line fails the check. A lone volume (--volume)
#     has no reset-vector file, so the one notice about a missing Volume Top
#     File is expected there and only there;
#   - every manifest's file is in the report as a DXE driver under its UI
#     name, and the PE32 body UEFIExtract extracts for its GUID is the built
#     image byte for byte;
#   - with --expect-name GUID, UEFIExtract names the (first) volume by that
#     FvName, read from its extended header.
# The last line is "RESULT: PASSED" or "RESULT: FAILED: <first problem>".
#
# usage: uefiextract_check.sh [--volume] [--expect-name GUID] [--flip-byte OFFSET]
#                             [--alter-image NAME] IMAGE IMAGE_DIR MANIFEST...
# --flip-byte and --alter-image damage a private copy first (image byte, or
# one byte of NAME.efi): the negative controls that show each check fires.
set -uo pipefail

lone_volume=0
flip=""
alter=""
expect_name=""
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --volume) lone_volume=1; shift ;;
    --flip-byte) flip=$2; shift 2 ;;
    --alter-image) alter=$2; shift 2 ;;
    --expect-name) expect_name=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
image=$(realpath "$1") image_dir=$(realpath "$2")
shift 2
manifests=()
for manifest in "$@"; do
  manifests+=("$(realpath "$manifest")")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$image" "$work/image"
flip_byte() {  # file offset
  local old
  old=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\x$(printf %02x $((old ^ 0xFF)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
[[ -n $flip ]] && flip_byte "$work/image" "$((flip))"
if [[ -n $alter ]]; then
  cp -r "$image_dir" "$work/images"
  image_dir=$work/images
  flip_byte "$image_dir/$alter.efi" $(( $(stat -c %s "$image_dir/$alter.efi") / 2 ))
fi

problems=()
cd "$work"
UEFIExtract image report >parse.txt 2>&1
while IFS= read -r line; do
  [[ -z $line ]] && continue
  if ((lone_volume)) && [[ $line == "parse: not a single Volume Top File is found, the image may be corrupted" ]]; then
    continue
  fi
  problems+=("UEFIExtract reports: $line")
done <parse.txt
[[ -s image.report.txt ]] || problems+=("UEFIExtract wrote no report")
if [[ -n $expect_name ]]; then
  first_volume=$(grep -m1 -E '^ Volume ' image.report.txt)
  [[ $first_volume =~ \|\ -\ $expect_name$ ]] || problems+=("the volume is not named $expect_name: $first_volume")
fi

# One extraction run for every file: the PE32 body (section type 0x10) of each GUID.
guids=() outs=() modes=() types=() names=()
for manifest in "${manifests[@]}"; do
  name=$(basename "$manifest" .manifest)
  guid=$(sed -n 's/^guid *= *\([0-9A-Fa-f-]*\).*/\1/p' "$manifest")
  if [[ -z $guid ]] || ! grep -Eq "\| DXE driver .*$guid \| $name\$" image.report.txt; then
    problems+=("$name (${guid:-no GUID}) is not in the report as a DXE driver named $name")
    continue
  fi
  guids+=("$guid") outs+=("body_$name") modes+=(body) types+=(10) names+=("$name")
done
if ((${#guids[@]})); then
  UEFIExtract image "${guids[@]}" -o "${outs[@]}" -m "${modes[@]}" -t "${types[@]}" >/dev/null 2>&1
fi
for name in "${names[@]}"; do
  if [[ ! -f body_$name/body.bin ]]; then
    problems+=("UEFIExtract extracted no PE32 body for $name")
  elif ! cmp -s "body_$name/body.bin" "$image_dir/$name.efi"; then
    problems+=("PE32 body of $name differs from $image_dir/$name.efi")
  fi
done

for problem in "${problems[@]}"; do
  echo "PROBLEM: $problem"
done
if ((${#problems[@]})); then
  echo "RESULT: FAILED: ${problems[0]}"
  exit 1
fi
echo "RESULT: PASSED (${#names[@]} files)"
