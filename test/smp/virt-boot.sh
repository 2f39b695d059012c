#!/usr/bin/env bash
# Boots a packed image on QEMU's virt machine (GICv3; Cortex-A15s, or the CPU --cpu names) with
# every CPU turned on at its first byte by the stub (virt_stub.S, or a53_stub.S for
# qemu-system-aarch64 with --qemu), RUNS times, and checks through QEMU's monitor that
# exactly one CPU ran past the entry code: CPU 0 is outside it (from _start to
# cpu_bootup_code_end) and has stored the stub's four values in boot_args, while every other
# CPU is parked between cpu_bootup_code_start and cpu_bootup_code_end with IRQ and FIQ masked,
# in SVC mode (in HYP mode with --hyp); that the pen's check-in table reads TABLE; and, with
# --sctlr NAME (QEMU's name for the parked CPUs' control register: SCTLR, or SCTLR_EL2 for
# HSCTLR), through QEMU's debugger interface, that every parked CPU has its instruction cache
# on. The machine has no i.MX UART, so the loader prints nothing there.
# usage: virt-boot.sh --tool MKBOOTIMAGE --manifest FILE --loader ELF --stub BIN --nm NM
#                     --addr ADDR --cpus N [--hyp | --virtualization] --pen PLACE
#                     --table "W0 W1 ..."
#                     [--sctlr NAME] [--rules PLUGIN] [--qemu BINARY --cpu NAME]
#                     --runs RUNS --out PREFIX
# --hyp: the machine has the virtualization extensions, and every CPU starts in HYP mode;
# --virtualization: the machine has them, the CPUs park in SVC mode all the same (a53_stub.S
# enters the image at EL1).
# --pen: where the check-in table lies, "in-place" (in the image where it was put) or "copy"
# (in the copy at the link address of _start); --table: its first words (the others must be 0).
# --rules: QEMU loads the rule checker (test/rules), with one instruction a translation block as
# it needs; a breach fails the run, one reported as QEMU ends too. The monitor's output of a
# failing run is kept as PREFIX.monitor.
set -euo pipefail
tool= manifest= loader= stub= nm= addr= cpus= hyp= virt= pen= table= runs=1 out= rules= sctlr=
qemu=qemu-system-arm cpu_name=cortex-a15
while [[ $# -gt 0 ]]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --stub) stub=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    --addr) addr=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --hyp) hyp=1 virt=1; shift ;;
    --virtualization) virt=1; shift ;;
    --pen) pen=$2; shift 2 ;;
    --table) table=$2; shift 2 ;;
    --rules) rules=$2; shift 2 ;;
    --sctlr) sctlr=$2; shift 2 ;;
    --qemu) qemu=$2; shift 2 ;;
    --cpu) cpu_name=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "virt-boot.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $tool && -n $manifest && -n $loader && -n $stub && -n $nm && -n $addr && -n $cpus &&
  -n $table && -n $out ]] || { echo "virt-boot.sh: missing arguments" >&2; exit 2; }
image=$out.img
SOURCE_DATE_EPOCH=0 "$tool" build -o "$image" --loader "$loader" "$manifest" > /dev/null

# shellcheck source=monitor.sh
source "$(dirname "$0")/monitor.sh"
link=$(symbol _start)
park_first=$(symbol cpu_bootup_code_start)
park_end=$(symbol cpu_bootup_code_end)
boot_args=$(symbol boot_args)
case $pen in
  in-place) table_addr=$((addr + $(symbol checked_in) - link)) ;;
  copy) table_addr=$((link + $(symbol checked_in) - $(symbol low_start))) ;;
  *) echo "virt-boot.sh: --pen $pen: not in-place or copy" >&2; exit 2 ;;
esac
read -r -a words <<< "$table"
for ((k = ${#words[@]}; k < 16; k++)); do words+=(0); done
table_expected=$(printf '0x%08x ' "${words[@]}")
args_expected="0x01234567 0x89abcdef 0xfedcba98 0x76543210 "
machine=virt,gic-version=3 mode=0x13 conduit=0
[[ -n $virt ]] && machine=$machine,virtualization=on conduit=1
[[ -n $hyp ]] && mode=0x1a

work=$(mktemp -d "$out.XXXXXX")
trap 'kill "${qemu_pid:-}" 2> /dev/null || true; rm -rf "$work"' EXIT
{
  head -c 4084 "$stub"
  le32 "$addr"
  le32 "$cpus"
  le32 "$conduit"
} > "$work/stub.bin"

fail() {
  cp "$work/monitor.txt" "$out.monitor"
  echo "FAIL (run $run of $runs): $1; monitor: $out.monitor" >&2
  exit 1
}

rules_check() {
  if [[ -s $work/rules.txt ]]; then
    cat "$work/rules.txt" >&2
    fail "the rule checker reported a breach"
  fi
}

for ((run = 1; run <= runs; run++)); do
  rm -f "$work/monitor.txt" "$work/monitor.in" "$work/rules.txt" "$work"/gdb.{in,out}
  mkfifo "$work/monitor.in" "$work/gdb.in" "$work/gdb.out"
  exec 3<> "$work/monitor.in" 4<> "$work/gdb.in" 5<> "$work/gdb.out"
  plugin=()
  [[ -n $rules ]] && plugin=(-singlestep -plugin "$rules,out=$work/rules.txt")
  "$qemu" -M "$machine" -cpu "$cpu_name" -smp "$cpus" -m 3G -display none -nic none \
    -no-reboot -serial null -monitor stdio -gdb "pipe:$work/gdb" "${plugin[@]}" \
    -device "loader,file=$work/stub.bin,addr=0x48000000" \
    -device "loader,file=$image,addr=$addr,force-raw=on" \
    -device loader,addr=0x48000000,cpu-num=0 < "$work/monitor.in" > "$work/monitor.txt" 2>&1 &
  qemu_pid=$!

  # Up to 40 looks within 20 s, until CPU 0 has written boot_args and every other CPU is
  # parked.
  for ((look = 0; look < 40; look++)); do
    sleep 0.25
    rules_check
    args_read=$(read_words "$boot_args" 4)
    read_cpus "$cpus"
    parked=0
    while read -r cpu pc psr; do
      ((cpu > 0 && pc >= park_first && pc < park_end)) && parked=$((parked + 1))
    done < "$work/cpus.txt"
    [[ $args_read == "$args_expected" ]] && ((parked == cpus - 1)) && break
  done
  table_read=$(read_words "$table_addr" 16)
  rules_check
  sctlrs=()
  if [[ -n $sctlr ]]; then
    sctlr_number=$(register_number "$sctlr")
    [[ -n $sctlr_number ]] || fail "QEMU's debugger interface names no register $sctlr"
    for ((cpu = 1; cpu < cpus; cpu++)); do
      sctlrs+=("$(register_value "$cpu" "$sctlr_number")")
    done
  fi
  echo quit >&3
  wait "$qemu_pid" || true
  qemu_pid=
  exec 3>&- 4>&- 5>&-
  rules_check
  for ((k = 0; k < ${#sctlrs[@]}; k++)); do
    v=${sctlrs[k]}
    [[ -n $v ]] || fail "no $sctlr of CPU $((k + 1)) from QEMU's debugger interface"
    ((v & 0x1000)) ||
      fail "CPU $((k + 1)) parked with $sctlr $(printf '%08x' "$v"): instruction cache off"
  done

  while read -r cpu pc psr; do
    if ((cpu == 0)); then
      if ((pc >= link && pc < park_end)); then
        fail "CPU 0 at $(printf '%08x' "$pc"), still in the entry code"
      fi
      continue
    fi
    if ((pc < park_first || pc >= park_end)); then
      fail "CPU $cpu at $(printf '%08x' "$pc"), not parked in the CPU start-up code"
    fi
    if (((psr & 0x1f) != mode || (psr & 0xc0) != 0xc0)); then
      fail "CPU $cpu parked with PSR $(printf '%08x' "$psr"), not mode $mode with IRQ and FIQ masked"
    fi
  done < "$work/cpus.txt"
  [[ $args_read == "$args_expected" ]] ||
    fail "boot_args holds $args_read, not the stub's $args_expected"
  [[ $table_read == "$table_expected" ]] ||
    fail "the check-in table at $(printf '%08x' $table_addr) reads $table_read, not $table_expected"
done
echo "PASS: $runs runs, CPU 0 past the entry code, CPUs 1 to $((cpus - 1)) parked"
