#!/usr/bin/env bash
# The boot tracer (bench/plugin) on its own case (accesses.S), on the build's board emulator:
# the counts it writes for a span of known instructions must be those the architecture gives
# them: instructions, bytes stored to RAM, inside the own range, again, to devices, the load
# and store instructions with the bytes loaded, and the console's characters.
# usage: tracer_test.sh --program ELF --nm NM --plugin PLUGIN --machine ARGS --ram BASE
#                       --uart BASE --out PREFIX
# ELF: the case program, its raw image beside it as NAME.bin; --machine: QEMU's machine and
# its options (split at blanks). The configuration, the trace and QEMU's output stay as PREFIX.*.
set -euo pipefail
elf= nm= plugin= machine= ram= uart= out=
while [[ $# -gt 0 ]]; do
  case $1 in
    --program) elf=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --ram) ram=$2; shift 2 ;;
    --uart) uart=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "tracer_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $elf && -n $nm && -n $plugin && -n $machine && -n $ram && -n $uart && -n $out ]] ||
  { echo "tracer_test.sh: missing arguments" >&2; exit 2; }

# QEMU loads the program 64 KiB into the RAM, where it is linked at 0x10000 from 0.
symbols=$("$nm" "$elf")
at() {
  local s
  s=$(awk -v n="$1" '$3 == n { print $1 }' <<< "$symbols")
  [[ -n $s ]] || { echo "FAIL: $elf has no symbol $1" >&2; exit 1; }
  printf '0x%08x' $((ram + 0x$s))
}
{
  echo "mark $(at span_begin) span"
  echo "stop $(at span_end)"
  echo "own $(at data) $(at data_end)"
  echo "ram $ram 0x1000000"
  echo "console $(printf '0x%08x' $((uart + 0x40)))"
} > "$out.cfg"

rm -f "$out.trace"
# shellcheck disable=SC2086 # the machine's options, split at blanks
timeout 30 qemu-system-arm -M $machine -display none -monitor none -serial null -no-reboot \
  -semihosting-config enable=on,target=native -kernel "${elf%.elf}.bin" \
  -plugin "$plugin,config=$out.cfg,out=$out.trace" > "$out.log" 2>&1 ||
  { echo "FAIL: QEMU ended with status $? ($out.log)"; exit 1; }

# The span's counts: those at its end less those at its start.
got=$(awk '$1 == "hit" && $2 == "span" { split($0, b) } $1 == "stop" { split($0, e) }
  END { for (k = 4; k <= 12; k++) printf "%s%d", (k > 4 ? " " : ""), e[k] - b[k] }' "$out.trace")
# INSNS RAM OWN AGAIN IO LOADS LOADED STORES TX
expected="17 146 82 32 5 6 153 5 2"
if [[ $got != "$expected" ]]; then
  echo "FAIL: the span counts as \"$got\", expected \"$expected\""
  echo "  (instructions, bytes stored to RAM, inside the own range, again, to devices, loads, bytes loaded, stores, characters; trace: $out.trace)"
  exit 1
fi
echo "PASS: the tracer counts the span as the architecture gives it"
