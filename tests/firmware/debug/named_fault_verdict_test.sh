#!/usr/bin/env bash
# named_fault_verdict_test.sh
#
# check_named_fault.sh on canned session outputs, without QEMU: the handler's
# lines as EDK II's exception handler prints them for a #UD in
# TavrinOntraDxe, then broken one way per case. The passing case must pass,
# every other case must fail naming its cause.

set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/named_fault_verdict.XXXXXX")
trap 'rm -rf "$work"' EXIT

good_log=$'\e[2J\e[01;01H!!!! X64 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000000 !!!!\r
RIP  - 000000000EA21074, CS  - 0000000000000038, RFLAGS - 0000000000000246\r
!!!! Find image based on IP(0xEA21074) TavrinOntraDxe.debug (ImageBase=000000000EA20000, EntryPoint=000000000EA21664) !!!!\r'
good_env=$'load_address=0xea20000\nsystem_table=0xf5eb018\nud2_at=0xea21074'

# name|sed program on the log|sed program on session.env|text the verdict must hold
cases=(
  "passes|||PASS: #UD at 0xea21074 named TavrinOntraDxe.debug"
  "no debug entry|s/TavrinOntraDxe.debug (ImageBase/(No PDB)  (ImageBase/||the handler named no image"
  "another image named|s/TavrinOntraDxe.debug/TavrinOntraWatchdogDxe.debug/||named 'TavrinOntraWatchdogDxe.debug'"
  "other load address|s/ImageBase=000000000EA20000/ImageBase=000000000EA30000/||is not the load address"
  "fault elsewhere|s/RIP  - 000000000EA21074/RIP  - 000000000EA21080/||is not where ud2 was written"
  "another exception|s/06(#UD - Invalid Opcode)/0E(#PF - Page-Fault)/||no invalid-opcode exception"
  "no handler output|/!!!!/d||no invalid-opcode exception"
  "session found nothing||s/^load_address=.*/load_address=/|found no load address"
)

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r name log_edit env_edit want <<<"$case"
  out="$work/${name// /_}"
  mkdir -p "$out"
  printf '%s\n' "$good_log" | sed -e "$log_edit" >"$out/serial.log"
  printf '%s\n' "$good_env" | sed -e "$env_edit" >"$out/session.env"
  verdict=$("$here/check_named_fault.sh" "$out" 2>&1)
  status=$?
  if [ "$name" = passes ]; then expect=0; else expect=1; fi
  if [ "$status" -ne "$expect" ] || ! grep -qF -- "$want" <<<"$verdict"; then
    echo "FAIL $name: status $status (expected $expect), verdict: $verdict"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
[ "$failures" -eq 0 ] && echo "named_fault_verdict_test: ${#cases[@]} cases" && exit 0
exit 1
