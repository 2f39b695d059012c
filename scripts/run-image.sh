#!/usr/bin/env bash
# Boots a boot image on the emulated board with the serial console on this terminal, as the
# firmware would (`-kernel`: loaded 64 KiB above the start of RAM, entered in the emulator's
# mode), and keeps the log.
# usage: run-image.sh IMAGE --machine MACHINE [--mem SIZE] [--cpus N] [--dtb FILE] [--log FILE]
#                     [--timeout SECONDS] [--harness BIN --psci-watchdog ADDR]
# MACHINE, SIZE and N: the board's emulator, its RAM and CPUs (a board build's run-image.args
# holds its arguments; one CPU without --cpus).
# --dtb: the board's device tree, which QEMU hands over in r2 as a firmware does (it puts the
# tree 128 MiB above the start of its RAM, or half way up a smaller RAM, and writes its RAM
# size into the tree's memory node).
# --harness: on a board whose firmware answers no PSCI call the image is booted behind the
# test harness, which answers SYSTEM_OFF and SYSTEM_RESET through the watchdog at ADDR.
# Ends with status 0 when the board is powered off within the time limit; fails, with the
# end of the log, when the time runs out, when QEMU fails, or when the loader ended the run
# itself ("Rebooting." after a fatal error; the key it waits for can be typed here).
set -uo pipefail
image= machine= log= timeout=60 mem=512M cpus=1 harness= wdog= dtb=
usage="usage: run-image.sh IMAGE --machine MACHINE [--mem SIZE] [--cpus N] [--dtb FILE] [--log FILE] [--timeout SECONDS] [--harness BIN --psci-watchdog ADDR]"
while [[ $# -gt 0 ]]; do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --dtb) dtb=$2; shift 2 ;;
    --harness) harness=$2; shift 2 ;;
    --psci-watchdog) wdog=$2; shift 2 ;;
    -*) echo "run-image.sh: unknown argument $1" >&2; exit 2 ;;
    *) [[ -z $image ]] || { echo "run-image.sh: one image only" >&2; exit 2; }
       image=$1; shift ;;
  esac
done
[[ -n $image && -n $machine ]] || { echo "$usage" >&2; exit 2; }
[[ -z $harness || -n $wdog ]] || { echo "run-image.sh: --harness needs --psci-watchdog" >&2; exit 2; }
[[ -f $image ]] || { echo "run-image.sh: $image: no such file" >&2; exit 2; }
[[ -z $dtb || -f $dtb ]] ||
  { echo "run-image.sh: $dtb: no such device tree (bash scripts/deps.sh run fetches it)" >&2; exit 2; }
tree=()
[[ -z $dtb ]] || tree=(-dtb "$dtb")
log=${log:-$image.log}
boot=$image
if [[ -n $harness ]]; then
  boot=$image.raw
  "$(dirname "$0")/qemu-pack.sh" "$harness" "$image" 0 "$boot" "$wdog" || exit 2
fi

# --foreground keeps the terminal QEMU's, so a key typed here reaches the serial line.
timeout --foreground "$timeout" qemu-system-arm -M "$machine" -m "$mem" -smp "$cpus" \
  -display none -monitor none -serial stdio -no-reboot -kernel "$boot" "${tree[@]}" | tee "$log"
status=${PIPESTATUS[0]}

fail() {
  echo >&2
  echo "run-image.sh: $image: $1; the end of the serial log ($log):" >&2
  tail -n 15 "$log" | tr -d '\r' | sed 's/^/  | /' >&2
  exit 1
}
case $status in
  0) ;;
  124) fail "the board was not powered off within ${timeout}s, QEMU stopped" ;;
  *) fail "QEMU ended with status $status" ;;
esac
# The loader's reset after a fatal error also ends QEMU with status 0.
[[ $(tr -d '\r' < "$log" | awk 'NF { last = $0 } END { print last }') != Rebooting. ]] ||
  fail "the loader stopped on a fatal error and rebooted the board"
echo "run-image.sh: $image: the board was powered off (log: $log)"
