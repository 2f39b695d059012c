#!/usr/bin/env bash
# Runs one of the rule checker's own cases (cases.S) on the board emulator under the checker
# and checks its verdict: "pass" (QEMU ends with status 0 and the checker reports nothing) or
# the rule it must report (QEMU ends with status 3 and the checker's line is "rules: RULE: ...").
# usage: rules-case.sh --program ELF --nm NM --plugin PLUGIN --machine ARGS --case NAME
#                      --expect pass|RULE --out PREFIX [--timeout SECONDS]
# ELF: the cases program, its raw image beside it as NAME.bin; --machine: QEMU's machine and
# its options (split at blanks). The run's files are kept as PREFIX.*: the image with the case
# filled in, QEMU's output, and the checker's line.
set -euo pipefail
elf= nm= plugin= machine= name= expect= out= timeout=30
while [[ $# -gt 0 ]]; do
  case $1 in
    --program) elf=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --case) name=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    *) echo "rules-case.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $elf && -n $nm && -n $plugin && -n $machine && -n $name && -n $expect && -n $out ]] ||
  { echo "rules-case.sh: missing arguments" >&2; exit 2; }

# shellcheck source=../smp/monitor.sh
source "$(dirname "$0")/../smp/monitor.sh"
symbols=$("$nm" "$elf")
symbol() {
  local s
  s=$(awk -v n="$1" '$3 == n { print $1 }' <<< "$symbols")
  [[ -n $s ]] && echo $((0x$s))
}
start=$(symbol _start)
params=$(symbol case_params)
cpu0=$(symbol "case_$name") || { echo "FAIL: $elf has no case_$name" >&2; exit 1; }
cpu1=$(symbol "case_${name}_cpu1") || cpu1=
offset=$((params - start))
bin=${elf%.elf}.bin
{
  head -c "$offset" "$bin"
  le32 $((cpu0 - start))
  le32 $((cpu1 ? cpu1 - start : 0))
} > "$out.bin"

rm -f "$out.rules"
status=0
# shellcheck disable=SC2086 # the machine's options, split at blanks
timeout "$timeout" qemu-system-arm -M $machine -display none -monitor none -serial null \
  -no-reboot -semihosting-config enable=on,target=native -kernel "$out.bin" \
  -singlestep -plugin "$plugin,out=$out.rules" > "$out.log" 2>&1 || status=$?
said=$(cat "$out.rules" 2> /dev/null || true)

if [[ $expect == pass ]]; then
  if [[ $status -eq 0 && -z $said ]]; then
    echo "PASS: $name passed"
    exit 0
  fi
else
  if [[ $status -eq 3 && $said == "rules: $expect: "* ]]; then
    echo "PASS: $name: $said"
    exit 0
  fi
fi
case $status in
  0) why="it passed" ;;
  3) why="the checker reported: $said" ;;
  124) why="no verdict within ${timeout}s" ;;
  *) why="QEMU ended with status $status: $(tail -c 300 "$out.log")" ;;
esac
echo "FAIL: $name must $([[ $expect == pass ]] && echo pass || echo "be reported under '$expect'"), but $why" >&2
exit 1
