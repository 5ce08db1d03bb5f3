#!/usr/bin/env bash
# Reads a flash image no one here wrote (Debian's firmware packages) with
# `fvpack check` and with UEFIExtract, an independent parser, and compares
# what the two found:
#   - the image's top level, in order: each volume (offset, length, and
#     whether it is a variable store or a firmware file system) and each
#     region between or after volumes (offset, length, and whether it is
#     erased, zeros or data);
#   - the lengths of the volumes nested in files, in the order read;
#   - the names of all files but pad files (UEFIExtract shows those as
#     "Padding file" or not at all), as a sorted list.
# `fvpack check` must pass. The last line is "RESULT: PASSED (...)" or
# "RESULT: FAILED: <first difference>".
#
# usage: real_image_check.sh check FVPACK IMAGE
#        real_image_check.sh insert FVPACK BASE FFS...
#            insert the files; the base and the written image must pass the
#            check above, the written image keep the base's size and layout,
#            hold every file's GUID once more than the base, and UEFIExtract
#            extract each file under its GUID byte for byte.
#        real_image_check.sh refuse FVPACK BASE CAUSE FFS...
#            insert must be refused (exit status 1) with CAUSE in its message,
#            writing nothing.
set -uo pipefail

mode=$1 fvpack=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=()

# One line per top-level item, "volume OFFSET LENGTH KIND" or "region OFFSET
# LENGTH KIND", offsets and lengths in lower-case hex without leading zeros.
fvpack_layout() {  # check-output
  awk '
    function hex(s,  i, v) { sub(/^0[xX]/, "", s); v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1; return v }
    /^volume at / {
      offset = $3; sub(/,$/, "", offset)
      for (i = 1; i <= NF; i++) if ($i == "length") { length_ = $(i + 1); sub(/,$/, "", length_) }
      kind = /variable store/ ? "store" : "ffs"
      printf "volume %x %x %s\n", hex(offset), hex(length_), kind
    }
    /^region at / {
      offset = $3; sub(/,$/, "", offset); length_ = $5; sub(/,$/, "", length_)
      kind = /erased/ ? "erased" : /zeros/ ? "zeros" : "data"
      printf "region %x %x %s\n", hex(offset), hex(length_), kind
    }' "$1"
}
uefiextract_layout() {  # report
  awk -F'|' '
    function hex(s,  i, v) { sub(/^0[xX]/, "", s); v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1; return v }
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    NR > 1 && $6 ~ /^ - / {
      type = trim($1); sub_ = trim($2)
      offset = hex(trim($3)); size = hex(trim($4))
      if (type == "Volume") printf "volume %x %x %s\n", offset, size, sub_ == "NVRAM" ? "store" : "ffs"
      else if (type == "Padding")
        printf "region %x %x %s\n", offset, size, sub_ == "Empty (0xFF)" ? "erased" : sub_ == "Empty (0x00)" ? "zeros" : "data"
      else printf "%s %x %x %s\n", type, offset, size, sub_
    }' "$1"
}
fvpack_nested() { awk 'function hex(s,  i, v) { sub(/^0[xX]/, "", s); v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1; return v } /^ +volume at / { for (i = 1; i <= NF; i++) if ($i == "length") { l = $(i + 1); sub(/,$/, "", l); printf "%x\n", hex(l) } }' "$1"; }
uefiextract_nested() {
  awk -F'|' 'function hex(s,  i, v) { sub(/^0[xX]/, "", s); v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1; return v } NR > 1 && $1 ~ /^ Volume/ && $6 !~ /^ - / { s = $4; gsub(/ /, "", s); printf "%x\n", hex(s) }' "$1"
}
fvpack_files() { awk '/^ +file / && $4 != "0xF0" { print $2 }' "$1" | sort; }
uefiextract_files() {
  awk -F'|' 'NR > 1 && $1 ~ /^ File/ { n = $6; sub(/^ *-+ /, "", n); sub(/ *$/, "", n); if (n != "Padding file") print n }' "$1" | sort
}

# Compares fvpack's and UEFIExtract's readings of $1 (a path in $work).
compare_readings() {
  local image=$1 name
  name=$(basename "$image")
  if ! "$fvpack" check "$image" >"$work/$name.check" 2>&1; then
    problems+=("fvpack check refused $name: $(tail -1 "$work/$name.check")")
    return
  fi
  (cd "$work" && UEFIExtract "$name" report >/dev/null 2>&1)
  [[ -s $work/$name.report.txt ]] || { problems+=("UEFIExtract wrote no report for $name"); return; }
  local what
  for what in layout nested files; do
    "fvpack_$what" "$work/$name.check" >"$work/$name.fvpack.$what"
    "uefiextract_$what" "$work/$name.report.txt" >"$work/$name.uefiextract.$what"
    if ! diff "$work/$name.fvpack.$what" "$work/$name.uefiextract.$what" >"$work/$name.$what.diff"; then
      echo "--- $what of $name: fvpack (<) and UEFIExtract (>) differ:"
      cat "$work/$name.$what.diff"
      problems+=("the $what of $name differs: $(grep -m1 '^[<>]' "$work/$name.$what.diff")")
    fi
  done
  [[ -s $work/$name.fvpack.layout ]] || problems+=("fvpack found nothing in $name")
  echo "$name:"
  sed 's/^/  /' "$work/$name.fvpack.layout"
  summary="$(grep -c ^volume "$work/$name.fvpack.layout") volumes, $(grep -c ^region "$work/$name.fvpack.layout") regions, $(wc -l <"$work/$name.fvpack.nested") nested volumes, $(wc -l <"$work/$name.fvpack.files") files"
}

case $mode in
  check)
    cp "$1" "$work/"
    compare_readings "$work/$(basename "$1")"
    ;;
  insert)
    base=$1
    shift
    cp "$base" "$work/base.fd"
    if ! "$fvpack" insert --base "$work/base.fd" -o "$work/board.fd" "$@" >"$work/insert.txt" 2>&1; then
      problems+=("fvpack insert refused: $(tail -1 "$work/insert.txt")")
    else
      compare_readings "$work/base.fd"
      base_layout=$(cat "$work/base.fd.fvpack.layout")
      compare_readings "$work/board.fd"
      [[ $(cat "$work/board.fd.fvpack.layout") == "$base_layout" ]] || problems+=("the written image's layout is not the base's")
      [[ $(stat -c %s "$work/board.fd") == $(stat -c %s "$base") ]] || problems+=("the written image's size is not the base's")
      # Each file once more than in the base, and byte for byte the file
      # UEFIExtract finds under its GUID (inside the unpacked DXE volume).
      guids=() outs=() modes=()
      for ffs in "$@"; do
        guid=$("$fvpack" check "$ffs" | awk '/^file / { print $2; exit }')
        before=$(grep -c "^$guid\$" "$work/base.fd.fvpack.files")
        after=$(grep -c "^$guid\$" "$work/board.fd.fvpack.files")
        ((after == before + 1)) || problems+=("$(basename "$ffs") ($guid): $before in the base, $after written")
        guids+=("$guid") outs+=("file_${#outs[@]}") modes+=(file)
      done
      (cd "$work" && UEFIExtract board.fd "${guids[@]}" -o "${outs[@]}" -m "${modes[@]}" >/dev/null 2>&1)
      index=0
      for ffs in "$@"; do
        cmp -s "$work/file_$index/file.ffs" "$ffs" ||
          problems+=("$(basename "$ffs"): UEFIExtract finds no file of its GUID with its bytes in the written image")
        index=$((index + 1))
      done
      summary="$summary; $# files inserted: $(tail -1 "$work/insert.txt" | sed 's/^[^:]*: //')"
    fi
    ;;
  refuse)
    base=$1 cause=$2
    shift 2
    "$fvpack" insert --base "$base" -o "$work/board.fd" "$@" >"$work/insert.txt" 2>&1
    status=$?
    cat "$work/insert.txt"
    ((status == 1)) || problems+=("insert exited $status, not 1")
    grep -qF -- "$cause" "$work/insert.txt" || problems+=("insert's message lacks '$cause'")
    [[ ! -e $work/board.fd ]] || problems+=("insert wrote its output")
    summary="refused: $cause"
    ;;
  *)
    echo "usage: $0 check|insert|refuse FVPACK ..." >&2
    exit 2
    ;;
esac

for problem in "${problems[@]}"; do
  echo "PROBLEM: $problem"
done
if ((${#problems[@]})); then
  echo "RESULT: FAILED: ${problems[0]}"
  exit 1
fi
echo "RESULT: PASSED ($summary)"
