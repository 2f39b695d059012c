#!/usr/bin/env bash
# Boots a packed image on QEMU with all CPUs released at its first byte by the stub (stub.S),
# RUNS times, and checks each run: the serial log reaches the demo kernel's last line
# ("kernel: power off"), the log equals the expected one, and CPUs 1 and up are parked inside
# the loader's CPU start-up code (their PCs, read through QEMU's monitor, lie between
# cpu_bootup_code_start and cpu_bootup_code_end of the loader's ELF file) in SVC mode (HYP mode
# with --hyp) with IRQ and FIQ masked. Then, through the monitor: boot_args holds the four
# values the stub entered with, and the pen's check-in table says CPUs 1 and up have left it
# (their words are 2, all others 0); and, through QEMU's debugger interface, the parked CPUs'
# control register (QEMU's name for it: --sctlr) is the one each entered with (the stub
# records it), instruction cache on and nothing else changed. With
# --started N only CPUs 0 to N-1 are started, the rest never: the boot still ends, those N-1
# park, and only they have checked in. Every CPU enters with r4 to r12 pointing at a word of the
# stub, which must still read 0 at the end: no CPU stores through a register it did not set.
# The RAM from 16 MiB below the link address to 16 MiB above it holds what a previous boot may
# have left (the word 2 everywhere but the image and the stub), not QEMU's zeros.
# usage: smp-boot.sh --tool MKBOOTIMAGE --manifest FILE --loader ELF --stub BIN --nm NM
#                    --addr ADDR [--boot-delay N] [--other-delay N] [--others-after-main]
#                    [--other-mode MODE]
#                    --pen PLACE --machine ARGS --stub-at ADDR --cpus N [--started N] [--hyp]
#                    --midr MIDR --sctlr NAME
#                    [--rules PLUGIN [--ram-base ADDR]] [--stall SYMBOL [--stall-ms MS]] [--unmasked]
#                    [--enabled-absent MASK] [--wait-count PLUGIN --wait-max N]
#                    --runs RUNS --out PREFIX --expect FILE --fill PROGRAM [--mask REGEX]...
#                    [--check PROGRAM]
# All CPUs enter together; --boot-delay and --other-delay: loop iterations CPU 0, or the
# others, wait before they enter, so that the others enter first. --others-after-main: the
# others wait until CPU 0 has left the entry code (boot_args holds the stub's r0), then
# enter, before CPU 0 is done (where the power-off stops every CPU). --other-mode: svc, irq or
# fiq, the mode the others enter in. --pen: where the CPUs waited, so where the
# check-in table lies: "none" (the image at its link address: no pen, the table stays 0),
# "in-place" (in the image where it was put), "copy" (in the copy at the link address of
# _start), "reused" (in the image, in memory the loader has reused by the end: not read).
# --machine: QEMU's machine and its options (split at blanks); --stub-at: where the stub runs;
# --cpus: how many CPUs it has (2 to 4); --started: how many of them the stub starts,
# CPU 0 included (1 to --cpus; all by default); --midr: the CPUs' main ID.
# Without --hyp the stub is loaded there and started on CPU 0 in secure SVC mode (the
# sabrelite: its reset controller releases the others; no PSCI, so the power-off request does
# not end QEMU); it must lie where the boot writes nothing. With --hyp it is QEMU's kernel,
# which QEMU loads 64 KiB into the RAM (--stub-at names that address), entered in HYP
# mode, where QEMU answers PSCI: the stub turns the others on with CPU_ON, every CPU parks in
# HYP mode, the report checker is told the boot CPU entered in HYP, and QEMU pauses at the
# power-off instead of ending, so that the CPUs can still be read.
# --rules: QEMU loads the rule checker (test/rules), with one instruction a translation block as
# it needs; a breach it reports fails the run, one it reports as QEMU ends (a CPU still asleep in
# a WFE) too.
# --ram-base: where the machine's RAM starts (its size: --machine's -m), so that the rule
# checker learns where RAM lies in the host from the first instruction run there, not from the
# stub's in the on-chip RAM.
# --stall: the rule checker holds each CPU but CPU 0 up for MS ms (200 by default) at the
# loader's SYMBOL in the image where it was put (the rules then see what CPU 0 did meanwhile).
# --unmasked: the others enter with IRQ and FIQ unmasked (the GIC is off: nothing arrives).
# --enabled-absent: on the sabrelite, the reset controller's enable bits of CPUs the machine
# lacks (bit n: CPU n) are set as well.
# --wait-count: the plugin (test/smp/wait_count.cc) counts the instructions of the boot CPU's
# wait for the other CPUs to check in (from `wait_count` to `count_done` where the image was
# put), which must be at most N; the pass line gives the figure.
# The image is packed from the manifest with the loader as PREFIX.img; the expected log's
# placeholders are filled by PROGRAM --loader ELF --image PREFIX.img FILE (test/boot/log_fill.cc)
# into PREFIX.expected. --check: PROGRAM --log LOG --manifest FILE --loader ELF --image IMG
# --entered svc --midr MIDR checks the kernel's report of each run as well. The logs of a
# failing run are kept as PREFIX.log and PREFIX.monitor.
set -euo pipefail
tool= manifest= loader= stub= nm= addr= boot_delay=0 other_delay=0 other_after= other_mode=svc
pen= runs=1
out= expect= fill= check= masks=() machine= stub_at= cpus= started= hyp= midr= sctlr= rules=
ram_base= stall= stall_ms=200 unmasked=0 enabled_absent=0 wait_plugin= wait_max=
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
    --others-after-main) other_after=1; shift ;;
    --other-mode) other_mode=$2; shift 2 ;;
    --pen) pen=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --stub-at) stub_at=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --started) started=$2; shift 2 ;;
    --hyp) hyp=1; shift ;;
    --midr) midr=$2; shift 2 ;;
    --sctlr) sctlr=$2; shift 2 ;;
    --rules) rules=$2; shift 2 ;;
    --stall) stall=$2; shift 2 ;;
    --ram-base) ram_base=$2; shift 2 ;;
    --stall-ms) stall_ms=$2; shift 2 ;;
    --unmasked) unmasked=1; shift ;;
    --enabled-absent) enabled_absent=$2; shift 2 ;;
    --wait-count) wait_plugin=$2; shift 2 ;;
    --wait-max) wait_max=$2; shift 2 ;;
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
  -n $expect && -n $fill && -n $pen && -n $machine && -n $stub_at && -n $cpus && -n $midr &&
  -n $sctlr ]] ||
  { echo "smp-boot.sh: missing arguments" >&2; exit 2; }
((cpus >= 2 && cpus <= 4)) || { echo "smp-boot.sh: --cpus $cpus: not 2 to 4" >&2; exit 2; }
started=${started:-$cpus}
((started >= 1 && started <= cpus)) ||
  { echo "smp-boot.sh: --started $started: not 1 to $cpus" >&2; exit 2; }
case $other_mode in
  svc) mode_bits=0 ;;
  irq) mode_bits=$((0x12)) ;;
  fiq) mode_bits=$((0x11)) ;;
  *) echo "smp-boot.sh: --other-mode $other_mode: not svc, irq or fiq" >&2; exit 2 ;;
esac
# In HYP mode no MSR changes the mode: the others enter in the mode they start in.
[[ -n $hyp && $other_mode != svc ]] &&
  { echo "smp-boot.sh: --other-mode $other_mode: not with --hyp" >&2; exit 2; }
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
# The table as it must read at the end: the CPUs started but CPU 0 have left the pen (none
# was there without one), nothing else is marked.
words=()
for ((k = 0; k < 16; k++)); do
  if [[ $pen != none ]] && ((k > 0 && k < started)); then words+=(2); else words+=(0); fi
done
table_expected=$(printf '0x%08x ' "${words[@]}")
# How the others park, and how the boot CPU entered, for the report checker.
if [[ -n $hyp ]]; then
  park_mode=$((0x1a)) park_name=HYP entered=hyp
else
  park_mode=$((0x13)) park_name=SVC entered=svc
fi
args_expected="0x01234567 0x89abcdef 0xfedcba98 0x76543210 "
rules_args=
if [[ -n $ram_base ]]; then
  [[ $machine =~ -m\ ([0-9]+)([MG]) ]] ||
    { echo "smp-boot.sh: --ram-base needs the RAM's size, -m N[MG], in --machine" >&2; exit 2; }
  ram_size=$((BASH_REMATCH[1] << 20))
  [[ ${BASH_REMATCH[2]} == G ]] && ram_size=$((ram_size << 10))
  rules_args=$(printf ',ram=0x%x,ram_size=0x%x' "$ram_base" "$ram_size")
fi
if [[ -n $stall ]]; then
  [[ -n $rules ]] || { echo "smp-boot.sh: --stall needs --rules" >&2; exit 2; }
  rules_args+=$(printf ',stall=0x%x,stall_ms=%d' $((addr + $(symbol "$stall") - link)) "$stall_ms")
fi

masked() {
  local args=(-E -e '') m
  for m in "${masks[@]}"; do args+=(-e "s/$m/<masked>/"); done
  sed "${args[@]}" "$1"
}

work=$(mktemp -d "$out.XXXXXX")
trap 'kill "${qemu_pid:-}" 2> /dev/null || true; rm -rf "$work"' EXIT
[[ -z $wait_plugin || -n $wait_max ]] || { echo "smp-boot.sh: --wait-count needs --wait-max" >&2; exit 2; }
wait_args=
if [[ -n $wait_plugin ]]; then
  wait_args=$(printf 'from=0x%x,to=0x%x' $((addr + $(symbol wait_count) - link)) \
    $((addr + $(symbol count_done) - link)))
fi
# RAM as a previous boot may have left it, from 16 MiB below the link address to 16 MiB
# above it (everything the demo uses), all but the image and the stub.
size=$(stat -c %s "$image")
{
  head -c 4052 "$stub"
  le32 "$addr"
  le32 "$boot_delay"
  le32 "$other_delay"
  le32 "$mode_bits"
  le32 "$started"
  le32 "${other_after:+$boot_args}"
  le32 $((link - 0x1000000))
  le32 $((link + 0x1000000))
  le32 $(((addr + size + 3) & ~3))
  le32 "$enabled_absent"
  le32 "$unmasked"
} > "$work/stub.bin"
if [[ -n $hyp ]]; then
  stub_args=(-kernel "$work/stub.bin" -action shutdown=pause)
else
  # shellcheck disable=SC2054 # QEMU's option values hold commas
  stub_args=(-device "loader,file=$work/stub.bin,addr=$stub_at"
    -device "loader,addr=$stub_at,cpu-num=0")
fi
entered_control=$((stub_at + 0x1000 - 60))
canary=$((stub_at + 0x1000 - 64))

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
  [[ -n $rules ]] && plugin=(-singlestep -plugin "$rules,out=$work/rules.txt$rules_args")
  rm -f "$work/wait.txt"
  [[ -n $wait_plugin ]] && plugin+=(-plugin "$wait_plugin,$wait_args,out=$work/wait.txt")
  # shellcheck disable=SC2086 # the machine's options, split at blanks
  qemu-system-arm -M $machine -display none -no-reboot "${plugin[@]}" -gdb "pipe:$work/gdb" \
    -serial "file:$work/serial.log" -serial null -monitor stdio "${stub_args[@]}" \
    -device "loader,file=$image,addr=$addr,force-raw=on" \
    < "$work/monitor.in" > "$work/monitor.txt" 2>&1 &
  qemu_pid=$!

  # The kernel's last line, within 20 s.
  for ((t = 0; t < 200; t++)); do
    grep -q '^kernel: power off' "$work/serial.log" 2> /dev/null && break
    [[ -s $work/rules.txt ]] && break
    sleep 0.1
  done
  rules_check
  grep -q '^kernel: power off' "$work/serial.log" || keep_and_fail "no 'kernel: power off' within 20 s"

  # CPUs 1 and up, from the last of up to 20 looks within 5 s: a CPU released late may still
  # be on its way when the kernel is done (CPU 0 has stopped in the stub's monitor vectors,
  # or QEMU has paused at the power-off). Each line: CPU number, R15, PSR.
  for ((look = 0; look < 20; look++)); do
    read_cpus "$cpus"
    parked=0
    while read -r cpu pc psr; do
      ((cpu > 0 && pc >= park_first && pc < park_end)) && parked=$((parked + 1))
    done < "$work/cpus.txt"
    ((parked == started - 1)) && break
    sleep 0.25
  done
  rules_check
  args_read=$(read_words "$boot_args" 4)
  read -ra entered_ctl <<< "$(read_words "$entered_control" 4)"
  canary_read=$(read_words "$canary" 1)
  table_read=
  [[ $pen != reused ]] && table_read=$(read_words "$table" 16)
  rules_check
  sctlr_number=$(register_number "$sctlr")
  sctlrs=()
  for ((cpu = 1; cpu < started; cpu++)); do
    sctlrs+=("$(register_value "$cpu" "${sctlr_number:-0}")")
  done
  echo quit >&3
  wait "$qemu_pid" || true
  qemu_pid=
  exec 3>&- 4>&- 5>&-
  rules_check
  [[ -n $sctlr_number ]] || keep_and_fail "QEMU's debugger interface names no register $sctlr"
  for ((cpu = 1; cpu < started; cpu++)); do
    v=${sctlrs[cpu - 1]}
    [[ -n $v ]] || keep_and_fail "no $sctlr of CPU $cpu from QEMU's debugger interface"
    ((v & 0x1000)) ||
      keep_and_fail "CPU $cpu parked with $sctlr $(printf '%08x' "$v"): instruction cache off"
    # The stub enters with the data cache off, which the entry code may only turn off.
    e=${entered_ctl[cpu]:-}
    [[ -n $e ]] || keep_and_fail "no control register that CPU $cpu entered with from the monitor"
    ((v == (e | 0x1000))) || keep_and_fail "CPU $cpu parked with $sctlr $(printf '%08x' "$v"), \
entered with $(printf '%08x' "$e"): more changed than the instruction cache bit"
  done

  while read -r cpu pc psr; do
    ((cpu > 0 && cpu < started)) || continue
    if ((pc < park_first || pc >= park_end)); then
      keep_and_fail "CPU $cpu at $(printf '%08x' "$pc"), not parked in the CPU start-up code"
    fi
    if (((psr & 0x1f) != park_mode || (psr & 0xc0) != 0xc0)); then
      keep_and_fail "CPU $cpu parked with PSR $(printf '%08x' "$psr"), not $park_name with IRQ and FIQ masked"
    fi
  done < "$work/cpus.txt"

  if [[ $canary_read != "0x00000000 " ]]; then
    keep_and_fail "the stub's word that r4 to r12 pointed at on entry reads $canary_read, not 0"
  fi
  if [[ -n $wait_plugin ]]; then
    read -r _ waited < "$work/wait.txt" 2> /dev/null ||
      keep_and_fail "the boot CPU never got from wait_count to count_done"
    ((waited <= wait_max)) ||
      keep_and_fail "the boot CPU's wait for the other CPUs took $waited instructions, over $wait_max"
  fi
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
    --loader "$loader" --image "$image" --entered "$entered" --midr "$midr"; then
    keep_and_fail "the kernel's report does not match the image"
  fi
done
waited_line=
[[ -n $wait_plugin ]] && waited_line="; the boot CPU waited $waited instructions in the last"
echo "PASS: $runs runs, the $((started - 1)) other CPUs started parked," \
  "$((cpus - started)) never started$waited_line"
