# verdict.sh: the verdict on an OVMF run's serial log, shared by
# run_firmware_tests.sh, fv/run_fv_boot.sh and tests/os/run_os_boot.sh
# (sourced, not run).
#
# Each function appends the reasons the run fails to the caller's array
# `fail`; a run passes only when the array stays empty.

# verdict_exit_status STATUS PASS_CODE TIMEOUT WHO [ZERO_NOTE]
# QEMU's exit status: isa-debug-exit turns the guest's code C into (C << 1) | 1,
# so only the pass code passes; the fail code (PASS_CODE + 1), a time-out
# (124), a plain shutdown (0) and anything else fail. WHO names the program
# that writes the code, ZERO_NOTE adds to the shutdown's reason.
verdict_exit_status() {
  local status=$1 pass_code=$2 timeout_s=$3 who=$4 zero_note=${5:-}
  case "$status" in
    $(( (pass_code << 1) | 1 ))) ;;
    $(( ((pass_code + 1) << 1) | 1 ))) fail+=("the $who reported failed checks (isa-debug-exit 0x11)") ;;
    124) fail+=("time-out after ${timeout_s} s: QEMU was killed") ;;
    0) fail+=("QEMU shut down without the $who's exit code$zero_note") ;;
    *) fail+=("QEMU exited with status $status, not the $who's pass code") ;;
  esac
}

# verdict_results CLEAN_LOG SENTINEL EXPECTED_FILE
# The result lines: "<N> passed, 0 failed" with N the number of expected
# checks, followed by the sentinel; exactly one "PASS <name>" line per name of
# EXPECTED_FILE and no other result line (FAIL, SKIP, or a PASS of a name not
# in the list), neither indented nor after the sentinel. Sets expected_names
# and expected_count.
verdict_results() {
  local clean=$1 sentinel=$2 expected=$3
  local results indented summary_line sentinel_line first_sentinel summary passed failed late m line
  # Result lines, as the program prints them at the start of a line. One that
  # is indented, or printed after the sentinel, is not the program's verdict
  # as it stands and fails the run.
  results=$(grep -E '^(PASS|FAIL|SKIP) ' "$clean")
  indented=$(grep -E '^[[:space:]]+(PASS|FAIL|SKIP) ' "$clean")
  summary_line=$(grep -nE '^[0-9]+ passed, [0-9]+ failed$' "$clean" | tail -n 1)
  sentinel_line=$(grep -nxF "$sentinel" "$clean" | tail -n 1)
  expected_names=$(grep -vE '^\s*(#|$)' "$expected" | awk '{print $1}')
  expected_count=$(printf '%s\n' "$expected_names" | grep -c .)
  if [ -z "$summary_line" ]; then
    fail+=("no '<N> passed, <M> failed' line")
  else
    summary=${summary_line#*:}
    passed=${summary%% passed*}
    failed=${summary#*, }; failed=${failed%% failed}
    [ "$failed" = 0 ] || fail+=("summary: $summary")
    [ "$passed" = "$expected_count" ] || fail+=("summary counts $passed passed checks, $expected_count expected")
  fi
  if [ -z "$sentinel_line" ]; then
    fail+=("no sentinel line $sentinel")
  elif [ -n "$summary_line" ] && [ "${sentinel_line%%:*}" -le "${summary_line%%:*}" ]; then
    fail+=("the sentinel line does not follow the summary")
  fi
  [ -z "$indented" ] || fail+=("indented result line: $(printf '%s\n' "$indented" | head -n 1)")
  first_sentinel=$(grep -nxF "$sentinel" "$clean" | head -n 1)
  if [ -n "$first_sentinel" ]; then
    late=$(tail -n +"$((${first_sentinel%%:*} + 1))" "$clean" | grep -E '^[[:space:]]*(PASS|FAIL|SKIP) ')
    [ -z "$late" ] || fail+=("result line after the sentinel: $(printf '%s\n' "$late" | head -n 1)")
  fi
  # One pass over the result lines each (awk), not a grep per check name.
  local missing=()
  while read -r m; do
    [ -z "$m" ] || missing+=("$m")
  done < <(awk 'NR == FNR { if ($0 != "") order[++n] = $0; next }
                /^PASS / { seen[substr($0, 6)]++ }
                END { for (i = 1; i <= n; i++) if (seen[order[i]] != 1) printf "%s (%d PASS lines)\n", order[i], seen[order[i]] }' \
             <(printf '%s\n' "$expected_names") <(printf '%s\n' "$results"))
  if [ ${#missing[@]} -gt 5 ]; then
    fail+=("${#missing[@]} of $expected_count checks without their one PASS line, among them: ${missing[*]:0:5}")
  else
    for m in "${missing[@]}"; do fail+=("check $m"); done
  fi
  while read -r line; do
    [ -z "$line" ] || fail+=("$line")
  done < <(awk 'NR == FNR { want[$0] = 1; next }
                /^PASS / { name = substr($0, 6); sub(/:.*/, "", name); if (!(name in want)) print "unexpected check " name; next }
                $0 != "" { print }' \
             <(printf '%s\n' "$expected_names") <(printf '%s\n' "$results"))
}

# verdict_dsdt CLEAN_LOG WORK_DIR WHICH
# What an AML reader outside the firmware makes of the DSDT the program dumped
# ("REPORT   dsdt 0x<offset>: <bytes>"): iasl -d must take it without a
# checksum complaint and show the GANV OperationRegion the program reported.
# WHICH names the table in the reasons ("patched", "installed").
verdict_dsdt() {
  local clean=$1 work=$2 which=$3 dump region address length
  dump=$(sed -n 's/^REPORT   dsdt 0x[0-9A-F]*: //p' "$clean")
  region=$(sed -n 's/^REPORT   OperationRegion (GANV, SystemMemory, 0x\([0-9A-F]*\), 0x\([0-9A-F]*\))$/\1 \2/p' "$clean")
  if [ -z "$dump" ] || [ -z "$region" ]; then
    fail+=("no DSDT dump and GANV region in the report")
  elif ! command -v iasl >/dev/null; then
    fail+=("iasl not found (Debian package acpica-tools)")
  else
    mkdir "$work/dsdt"
    # shellcheck disable=SC2086 # one word per byte
    printf "$(printf '\\x%s' $dump)" >"$work/dsdt/dsdt.aml"
    if ! (cd "$work/dsdt" && iasl -d dsdt.aml >iasl.out 2>&1); then
      fail+=("iasl -d of the $which DSDT failed: $(tail -n 3 "$work/dsdt/iasl.out" | tr '\n' ' ')")
    else
      address=${region% *} length=${region#* }
      grep -qE "OperationRegion \(GANV, SystemMemory, 0x0*${address#"${address%%[!0]*}"}, 0x0*${length#"${length%%[!0]*}"}\)" \
        "$work/dsdt/dsdt.dsl" || fail+=("iasl -d does not show OperationRegion (GANV, SystemMemory, 0x$address, 0x$length)")
      ! grep -qi "incorrect checksum" "$work/dsdt/dsdt.dsl" "$work/dsdt/iasl.out" ||
        fail+=("iasl -d: $(grep -hi "incorrect checksum" "$work/dsdt/iasl.out" | head -n 1)")
    fi
  fi
}
