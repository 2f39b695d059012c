#!/usr/bin/env bash
# Boots a packed image on QEMU's sabrelite with all four CPUs released at its first byte, RUNS
# times, and checks each run: the serial log reaches the demo kernel's last line ("kernel:
# power off"; the board has no PSCI, so the power-off request does not end QEMU), the log
# equals the expected one, and CPUs 1 to 3 are parked inside the loader's CPU start-up code
# (their PCs, read through QEMU's monitor, lie between cpu_bootup_code_start and
# cpu_bootup_code_end of the loader's ELF file) in SVC mode with IRQ and FIQ masked. Then,
# through the monitor: boot_args holds the four values the stub entered with, and the pen's
# check-in table says CPUs 1 to 3 have left it (words 1 to 3 are 2, all others 0); and, through
# QEMU's debugger interface, the parked CPUs' control register SCTLR (QEMU's name for it:
# --sctlr) has the instruction cache on.
# usage: smp-boot.sh --tool MKBOOTIMAGE --manifest FILE --loader ELF --stub BIN --nm NM
#                    --addr ADDR [--boot-delay N] [--other-delay N] [--other-mode MODE]
#                    --pen PLACE --machine ARGS --midr MIDR --sctlr NAME [--rules PLUGIN]
#                    [--stall SYMBOL]
#                    --runs RUNS --out PREFIX --expect FILE --fill PROGRAM [--mask REGEX]...
#                    [--check PROGRAM]
# All four CPUs enter together; --boot-delay and --other-delay: loop iterations CPU 0, or
# CPUs 1 to 3, wait before they enter, so that the others enter first. --other-mode: svc,
# irq or fiq, the mode CPUs 1 to 3 enter in. --pen: where the CPUs waited, so where the
# check-in table lies: "none" (the image at its link address: no pen, the table stays 0),
# "in-place" (in the image where it was put), "copy" (in the copy at the link address of
# _start), "reused" (in the image, in memory the loader has reused by the end: not read).
# --machine: QEMU's machine and its options (split at blanks); --midr: the CPUs' main ID.
# --rules: QEMU loads the rule checker (test/rules); a breach it reports fails the run.
# --stall: the rule checker holds each of CPUs 1 to 3 up for 200 ms at the loader's SYMBOL in
# the image where it was put (the rules then see what CPU 0 did meanwhile).
# The image is packed from the manifest with the loader as PREFIX.img; the expected log's
# placeholders are filled by PROGRAM --loader ELF --image PREFIX.img FILE (test/boot/log_fill.cc)
# into PREFIX.expected. --check: PROGRAM --log LOG --manifest FILE --loader ELF --image IMG
# --entered svc --midr MIDR checks the kernel's report of each run as well. The logs of a
# failing run are kept as PREFIX.log and PREFIX.monitor.
set -euo pipefail
tool= manifest= loader= stub= nm= addr= boot_delay=0 other_delay=0 other_mode=svc pen= runs=1
out= expect= fill= check= masks=() machine= midr= sctlr= rules= stall=
while [[ $# -gt 0 ]]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --stub) stub=$2; shift 2 ;;
    --fill) fill=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    --addr) addr=$2; shift 2 ;;
    --boot-delay) boot_delay=$2; shift 2 ;;
    --other-delay) other_delay=$2; shift 2 ;;
    --other-mode) other_mode=$2; shift 2 ;;
    --pen) pen=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --midr) midr=$2; shift 2 ;;
    --sctlr) sctlr=$2; shift 2 ;;
    --rules) rules=$2; shift 2 ;;
    --stall) stall=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --mask) masks+=("$2"); shift 2 ;;
    --check) check=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    *) echo "smp-boot.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $tool && -n $manifest && -n $loader && -n $stub && -n $nm && -n $addr && -n $out &&
  -n $expect && -n $fill && -n $pen && -n $machine && -n $midr && -n $sctlr ]] ||
  { echo "smp-boot.sh: missing arguments" >&2; exit 2; }
case $other_mode in
  svc) mode_bits=0 ;;
  irq) mode_bits=$((0x12)) ;;
  fiq) mode_bits=$((0x11)) ;;
  *) echo "smp-boot.sh: --other-mode $other_mode: not svc, irq or fiq" >&2; exit 2 ;;
esac
for p in "$tool" "$fill" ${check:+"$check"}; do
  [[ -x $p ]] || { echo "smp-boot.sh: $p is missing: build the host first" >&2; exit 2; }
done
image=$out.img
SOURCE_DATE_EPOCH=0 "$tool" build -o "$image" --loader "$loader" "$manifest" > /dev/null
"$fill" --loader "$loader" --image "$image" "$expect" > "$out.expected"

# shellcheck source=monitor.sh
source "$(dirname "$0")/monitor.sh"
park_first=$(symbol cpu_bootup_code_start)
park_end=$(symbol cpu_bootup_code_end)
boot_args=$(symbol boot_args)
link=$(symbol _start)
case $pen in
  none | in-place | reused) table=$((addr + $(symbol checked_in) - link)) ;;
  copy) table=$((link + $(symbol checked_in) - $(symbol low_start))) ;;
  *) echo "smp-boot.sh: --pen $pen: not none, in-place, copy or reused" >&2; exit 2 ;;
esac
# The table as it must read at the end.
zeros=(0 0 0 0 0 0 0 0 0 0 0 0)
if [[ $pen == none ]]; then
  table_expected=$(printf '0x%08x ' 0 0 0 0 "${zeros[@]}")
else
  table_expected=$(printf '0x%08x ' 0 2 2 2 "${zeros[@]}")
fi
args_expected="0x01234567 0x89abcdef 0xfedcba98 0x76543210 "
rules_args=
if [[ -n $stall ]]; then
  [[ -n $rules ]] || { echo "smp-boot.sh: --stall needs --rules" >&2; exit 2; }
  rules_args=$(printf ',stall=0x%x,stall_ms=200' $((addr + $(symbol "$stall") - link)))
fi

masked() {
  local args=(-E -e '') m
  for m in "${masks[@]}"; do args+=(-e "s/$m/<masked>/"); done
  sed "${args[@]}" "$1"
}

work=$(mktemp -d "$out.XXXXXX")
trap 'kill "${qemu_pid:-}" 2> /dev/null || true; rm -rf "$work"' EXIT
{
  head -c 4080 "$stub"
  le32 "$addr"
  le32 "$boot_delay"
  le32 "$other_delay"
  le32 "$mode_bits"
} > "$work/stub.bin"

keep_and_fail() {
  cp "$work/serial.log" "$out.log"
  cp "$work/monitor.txt" "$out.monitor"
  echo "FAIL (run $run of $runs): $1; serial log: $out.log, monitor: $out.monitor" >&2
  exit 1
}

# A breach the rule checker reported (it ended QEMU).
rules_check() {
  if [[ -s $work/rules.txt ]]; then
    cat "$work/rules.txt" >&2
    keep_and_fail "the rule checker reported a breach"
  fi
}

for ((run = 1; run <= runs; run++)); do
  rm -f "$work/serial.log" "$work/monitor.txt" "$work/monitor.in" "$work/rules.txt" \
    "$work"/gdb.{in,out}
  mkfifo "$work/monitor.in" "$work/gdb.in" "$work/gdb.out"
  exec 3<> "$work/monitor.in" 4<> "$work/gdb.in" 5<> "$work/gdb.out"
  plugin=()
  [[ -n $rules ]] && plugin=(-plugin "$rules,out=$work/rules.txt$rules_args")
  # shellcheck disable=SC2086 # the machine's options, split at blanks
  qemu-system-arm -M $machine -display none -no-reboot "${plugin[@]}" -gdb "pipe:$work/gdb" \
    -serial "file:$work/serial.log" -serial null -monitor stdio \
    -device "loader,file=$work/stub.bin,addr=0x10000000" \
    -device "loader,file=$image,addr=$addr,force-raw=on" \
    -device loader,addr=0x10000000,cpu-num=0 < "$work/monitor.in" > "$work/monitor.txt" 2>&1 &
  qemu_pid=$!

  # The kernel's last line, within 20 s.
  for ((t = 0; t < 200; t++)); do
    grep -q '^kernel: power off' "$work/serial.log" 2> /dev/null && break
    [[ -s $work/rules.txt ]] && break
    sleep 0.1
  done
  rules_check
  grep -q '^kernel: power off' "$work/serial.log" || keep_and_fail "no 'kernel: power off' within 20 s"

  # CPUs 1 to 3, from the last of up to 20 looks within 5 s: a CPU released late may still be
  # on its way when the kernel is done (CPU 0 has stopped in the stub's monitor vectors).
  # Each line: CPU number, R15, PSR.
  for ((look = 0; look < 20; look++)); do
    read_cpus 4
    parked=0
    while read -r cpu pc psr; do
      ((cpu > 0 && pc >= park_first && pc < park_end)) && parked=$((parked + 1))
    done < "$work/cpus.txt"
    ((parked == 3)) && break
    sleep 0.25
  done
  rules_check
  args_read=$(read_words "$boot_args" 4)
  table_read=
  [[ $pen != reused ]] && table_read=$(read_words "$table" 16)
  rules_check
  sctlr_number=$(register_number "$sctlr")
  sctlrs=()
  for cpu in 1 2 3; do
    sctlrs+=("$(register_value "$cpu" "${sctlr_number:-0}")")
  done
  echo quit >&3
  wait "$qemu_pid" || true
  qemu_pid=
  exec 3>&- 4>&- 5>&-
  [[ -n $sctlr_number ]] || keep_and_fail "QEMU's debugger interface names no register $sctlr"
  for cpu in 1 2 3; do
    v=${sctlrs[cpu - 1]}
    [[ -n $v ]] || keep_and_fail "no $sctlr of CPU $cpu from QEMU's debugger interface"
    ((v & 0x1000)) ||
      keep_and_fail "CPU $cpu parked with $sctlr $(printf '%08x' "$v"): instruction cache off"
  done

  while read -r cpu pc psr; do
    ((cpu > 0)) || continue
    if ((pc < park_first || pc >= park_end)); then
      keep_and_fail "CPU $cpu at $(printf '%08x' "$pc"), not parked in the CPU start-up code"
    fi
    if (((psr & 0x1f) != 0x13 || (psr & 0xc0) != 0xc0)); then
      keep_and_fail "CPU $cpu parked with PSR $(printf '%08x' "$psr"), not SVC with IRQ and FIQ masked"
    fi
  done < "$work/cpus.txt"

  if [[ $args_read != "$args_expected" ]]; then
    keep_and_fail "boot_args holds $args_read, not the stub's $args_expected"
  fi
  if [[ $pen != reused && $table_read != "$table_expected" ]]; then
    keep_and_fail "the check-in table at $(printf '%08x' $table) reads $table_read, not $table_expected"
  fi
  if ! cmp -s <(masked "$out.expected") <(masked "$work/serial.log"); then
    diff <(masked "$out.expected") <(masked "$work/serial.log") >&2 || true
    keep_and_fail "serial log differs from $expect (filled in: $out.expected)"
  fi
  if [[ -n $check ]] && ! "$check" --log "$work/serial.log" --manifest "$manifest" \
    --loader "$loader" --image "$image" --entered svc --midr "$midr"; then
    keep_and_fail "the kernel's report does not match the image"
  fi
done
echo "PASS: $runs runs, CPUs 1 to 3 parked"
