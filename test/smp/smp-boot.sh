#!/usr/bin/env bash
# Boots a packed image on QEMU's sabrelite with all four CPUs released at its first byte, RUNS
# times, and checks each run: the serial log reaches the demo kernel's last line ("kernel:
# power off"; the board has no PSCI, so the power-off request does not end QEMU), the log
# equals the expected one, and CPUs 1 to 3 are parked inside the loader's CPU start-up code
# (their PCs, read through QEMU's monitor, lie between cpu_bootup_code_start and
# cpu_bootup_code_end of the loader's ELF file) in SVC mode with IRQ and FIQ masked.
# usage: smp-boot.sh --tool MKBOOTIMAGE --manifest FILE --loader ELF --stub BIN --nm NM
#                    --addr ADDR [--boot-delay N] [--other-delay N] --runs RUNS --out PREFIX
#                    --expect FILE --fill PROGRAM [--mask REGEX]... [--check PROGRAM]
# All four CPUs enter together; --boot-delay and --other-delay: loop iterations CPU 0, or
# CPUs 1 to 3, wait before they enter, so that the others enter first.
# The image is packed from the manifest with the loader as PREFIX.img; the expected log's
# placeholders are filled by PROGRAM --loader ELF --image PREFIX.img FILE (test/boot/log_fill.cc)
# into PREFIX.expected. --check: PROGRAM --log LOG --manifest FILE --loader ELF --image IMG
# --entered svc --midr 0x410fc090 checks the kernel's report of each run as well. The logs of a
# failing run are kept as PREFIX.log and PREFIX.monitor.
set -euo pipefail
tool= manifest= loader= stub= nm= addr= boot_delay=0 other_delay=0 runs=1 out= expect= fill=
check= masks=()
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
  -n $expect && -n $fill ]] || { echo "smp-boot.sh: missing arguments" >&2; exit 2; }
for p in "$tool" "$fill" ${check:+"$check"}; do
  [[ -x $p ]] || { echo "smp-boot.sh: $p is missing: build the host first" >&2; exit 2; }
done
image=$out.img
SOURCE_DATE_EPOCH=0 "$tool" build -o "$image" --loader "$loader" "$manifest" > /dev/null
"$fill" --loader "$loader" --image "$image" "$expect" > "$out.expected"

le32() {
  local v=$(($1))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) \
    $((v >> 16 & 255)) $((v >> 24 & 255)))"
}

symbol() {
  local s
  s=$("$nm" "$loader" | awk -v n="$1" '$3 == n { print $1 }')
  [[ -n $s ]] || { echo "smp-boot.sh: no symbol $1 in $loader" >&2; exit 2; }
  echo $((16#$s))
}
park_first=$(symbol cpu_bootup_code_start)
park_end=$(symbol cpu_bootup_code_end)

masked() {
  local args=(-E -e '') m
  for m in "${masks[@]}"; do args+=(-e "s/$m/<masked>/"); done
  sed "${args[@]}" "$1"
}

work=$(mktemp -d "$out.XXXXXX")
trap 'kill "${qemu_pid:-}" 2> /dev/null || true; rm -rf "$work"' EXIT
{ head -c 4084 "$stub"; le32 "$addr"; le32 "$boot_delay"; le32 "$other_delay"; } > "$work/stub.bin"

keep_and_fail() {
  cp "$work/serial.log" "$out.log"
  cp "$work/monitor.txt" "$out.monitor"
  echo "FAIL (run $run of $runs): $1; serial log: $out.log, monitor: $out.monitor" >&2
  exit 1
}

for ((run = 1; run <= runs; run++)); do
  rm -f "$work/serial.log" "$work/monitor.txt" "$work/monitor.in"
  mkfifo "$work/monitor.in"
  exec 3<> "$work/monitor.in"
  qemu-system-arm -M sabrelite -smp 4 -m 2G -display none -no-reboot \
    -serial "file:$work/serial.log" -serial null -monitor stdio \
    -device "loader,file=$work/stub.bin,addr=0x10000000" \
    -device "loader,file=$image,addr=$addr,force-raw=on" \
    -device loader,addr=0x10000000,cpu-num=0 < "$work/monitor.in" > "$work/monitor.txt" 2>&1 &
  qemu_pid=$!

  # The kernel's last line, within 20 s.
  for ((t = 0; t < 200; t++)); do
    grep -q '^kernel: power off' "$work/serial.log" 2> /dev/null && break
    sleep 0.1
  done
  grep -q '^kernel: power off' "$work/serial.log" || keep_and_fail "no 'kernel: power off' within 20 s"

  # CPUs 1 to 3, from the last of up to 20 looks within 5 s: a CPU released late may still be
  # on its way when the kernel is done (CPU 0 has stopped in the stub's monitor vectors).
  # Each line: CPU number, R15, PSR.
  for ((look = 0; look < 20; look++)); do
    : > "$work/monitor.txt"
    echo 'info registers -a' >&3
    for ((t = 0; t < 50; t++)); do
      [[ $(grep -c '^PSR=' "$work/monitor.txt") -ge 4 ]] && break
      sleep 0.1
    done
    tr -d '\r' < "$work/monitor.txt" | awk '
      /^CPU#/ { cpu = substr($1, 5) }
      /R15=/ { for (i = 1; i <= NF; i++) if ($i ~ /^R15=/) pc[cpu] = "0x" substr($i, 5) }
      /^PSR=/ { psr[cpu] = "0x" substr($1, 5, 8) }
      END { for (c = 1; c <= 3; c++) print c, (c in pc ? pc[c] : 0), (c in psr ? psr[c] : 0) }' \
      > "$work/cpus.txt"
    parked=0
    while read -r cpu pc psr; do
      ((pc >= park_first && pc < park_end)) && parked=$((parked + 1))
    done < "$work/cpus.txt"
    ((parked == 3)) && break
    sleep 0.25
  done
  echo quit >&3
  wait "$qemu_pid" || true
  qemu_pid=
  exec 3>&-

  while read -r cpu pc psr; do
    if ((pc < park_first || pc >= park_end)); then
      keep_and_fail "CPU $cpu at $(printf '%08x' "$pc"), not parked in the CPU start-up code"
    fi
    if (((psr & 0x1f) != 0x13 || (psr & 0xc0) != 0xc0)); then
      keep_and_fail "CPU $cpu parked with PSR $(printf '%08x' "$psr"), not SVC with IRQ and FIQ masked"
    fi
  done < "$work/cpus.txt"

  if ! cmp -s <(masked "$out.expected") <(masked "$work/serial.log"); then
    diff <(masked "$out.expected") <(masked "$work/serial.log") >&2 || true
    keep_and_fail "serial log differs from $expect (filled in: $out.expected)"
  fi
  if [[ -n $check ]] && ! "$check" --log "$work/serial.log" --manifest "$manifest" \
    --loader "$loader" --image "$image" --entered svc --midr 0x410fc090; then
    keep_and_fail "the kernel's report does not match the image"
  fi
done
echo "PASS: $runs runs, CPUs 1 to 3 parked"
