#!/usr/bin/env bash
# Packs a system, boots the image on the emulated board the way `make run` does and in bootsim
# with the same RAM and keys, and compares the two serial logs byte for byte: with --ends
# kernel, bootsim's log (which ends at the jump into the kernel with "  Starting kernel ...")
# must be the start of the board's, whose kernel goes on printing; with --ends reboot, the two
# must be the same to the end. With --harness the board boots the image behind the test
# harness, which turns alignment checking on as the board's MMU-off state has it.
# usage: same-log.sh --mkbootimage TOOL --bootsim TOOL --loader ELF --manifest FILE --ram SIZE
#                    --machine MACHINE --ends kernel|reboot --out PREFIX [--input TEXT]
#                    [--timeout SECONDS] [--harness BIN [--psci-watchdog ADDR]]
#                    [--qemu-ram SIZE] [--dtb FILE --ram-base ADDR]
# --qemu-ram: QEMU's RAM where it differs from bootsim's (a board whose emulator's RAM starts
# below the board's RAM base, so that only part of it lies where the loader looks).
# --dtb: the firmware hands over this device tree: QEMU as -dtb does (changed on the way), and
# bootsim the tree QEMU placed, read back, at its address (RAM from ADDR up).
# Writes PREFIX.img, PREFIX.board.log and PREFIX.bootsim.log, kept either way.
set -euo pipefail
here=$(dirname "$0")
mkbootimage= bootsim= loader= manifest= ram= ends= out= input= timeout=30 harness= machine= wdog=0
qemu_ram= dtb= ram_base=
while [[ $# -gt 0 ]]; do
  case $1 in
    --mkbootimage) mkbootimage=$2; shift 2 ;;
    --bootsim) bootsim=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --ram) ram=$2; shift 2 ;;
    --ends) ends=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --input) input=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --harness) harness=$2; shift 2 ;;
    --machine) machine=$2; shift 2 ;;
    --qemu-ram) qemu_ram=$2; shift 2 ;;
    --psci-watchdog) wdog=$2; shift 2 ;;
    --dtb) dtb=$2; shift 2 ;;
    --ram-base) ram_base=$2; shift 2 ;;
    *) echo "same-log.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $mkbootimage && -n $bootsim && -n $loader && -n $manifest && -n $ram && -n $out
  && -n $machine ]] ||
  { echo "same-log.sh: missing arguments" >&2; exit 2; }
[[ $ends == kernel || $ends == reboot ]] || { echo "same-log.sh: --ends kernel|reboot" >&2; exit 2; }
for t in "$mkbootimage" "$bootsim"; do
  [[ -x $t ]] || { echo "same-log.sh: $t is missing: build the host first" >&2; exit 2; }
done

img=$out.img board=$out.board.log sim=$out.bootsim.log
"$mkbootimage" build -o "$img" --loader "$loader" "$manifest" > /dev/null
boot=$img
if [[ -n $harness ]]; then
  boot=$out.raw
  "$here/../../scripts/qemu-pack.sh" "$harness" "$img" 0 "$boot" "$wdog"
fi

qemu_tree=() sim_tree=()
if [[ -n $dtb ]]; then
  [[ -n $ram_base ]] || { echo "same-log.sh: --dtb needs --ram-base" >&2; exit 2; }
  at=$("$here/../../scripts/qemu-placed-dtb.sh" --machine "$machine" --mem "${qemu_ram:-$ram}" \
    --ram-base "$ram_base" --kernel "$boot" --dtb "$dtb" --out "$out.dtb")
  qemu_tree=(-dtb "$dtb") sim_tree=(--dtb "$out.dtb" --dtb-at "$at")
fi

status=0
printf '%s' "$input" | timeout "$timeout" qemu-system-arm -M "$machine" -m "${qemu_ram:-$ram}" \
  -display none -monitor none -serial stdio -no-reboot -kernel "$boot" "${qemu_tree[@]}" \
  > "$board" || status=$?
if [[ $status -ne 0 ]]; then
  echo "FAIL: QEMU ended with status $status (124: no end within ${timeout}s); log: $board" >&2
  exit 1
fi

keys=()
[[ -n $input ]] && keys=(--keys "$input")
sim_status=0
"$bootsim" --ram "$ram" "${keys[@]}" "${sim_tree[@]}" --no-summary "$img" > "$sim" || sim_status=$?

want_status=0 last='^  Starting kernel '
[[ $ends == reboot ]] && want_status=1 last='^Rebooting\.'
if [[ $sim_status -ne $want_status ]]; then
  echo "FAIL: bootsim ended with status $sim_status, not $want_status; log: $sim" >&2
  exit 1
fi
last_line=$(tail -n 1 "$sim" | tr -d '\r')
[[ $ends == reboot ]] && last_line=$(tail -n 2 "$sim" | sed -n 1p | tr -d '\r')
if ! [[ $last_line =~ $last ]]; then
  echo "FAIL: bootsim's log does not end where the loader hands over ($last); log: $sim" >&2
  exit 1
fi

size=$(stat -c %s "$sim")
if [[ $ends == reboot && $(stat -c %s "$board") -ne $size ]] ||
  ! cmp -s "$sim" <(head -c "$size" "$board"); then
  echo "FAIL: the logs differ (board: $board, bootsim: $sim); lines board < > bootsim:" >&2
  diff <(head -c "$size" "$board" | tr -d '\r') <(tr -d '\r' < "$sim") | sed -n 1,40p >&2 || true
  [[ $ends == reboot ]] && cmp "$sim" "$board" >&2 || true
  exit 1
fi
echo "PASS: $(wc -l < "$sim") lines alike ($sim)"
