#!/usr/bin/env bash
# Packs the raw file QEMU loads: the test harness's first program (4 KiB, its last 24 bytes
# the end of the RAM it leaves dirty, whether and which r2 it hands the image, the watchdog of
# its PSCI stand-in, the copy destination and the image size), then the image under test.
# usage: qemu-pack.sh HARNESS_BIN IMAGE DEST OUT [PSCI_WATCHDOG [DIRTY_END [R2]]]
#   DEST 0: the image runs where it lies; PSCI_WATCHDOG: on a board whose firmware answers no
#   PSCI call, the harness answers SYSTEM_OFF and SYSTEM_RESET through this watchdog (0: none);
#   DIRTY_END: the harness fills the RAM up to this address as a previous boot may have left
#   it, all but itself and the image (0, the default: RAM as QEMU starts it, zero);
#   R2: the image is entered with this r2 (a device tree's address, say), not QEMU's.
set -euo pipefail
harness=$1 image=$2 dest=$3 out=$4 wdog=${5:-0} dirty=${6:-0} r2=${7:-}

le32() {
  local v=$(($1))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) \
    $((v >> 16 & 255)) $((v >> 24 & 255)))"
}

[[ $(stat -c %s "$harness") -eq 4096 ]] || { echo "$harness: not a 4 KiB harness" >&2; exit 1; }
size=$(stat -c %s "$image")
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
  head -c 4072 "$harness"
  le32 "$dirty"
  if [[ -n $r2 ]]; then le32 1; le32 "$r2"; else le32 0; le32 0; fi
  le32 "$wdog"; le32 "$dest"; le32 "$size"
  cat "$image"
} > "$tmp"
mv "$tmp" "$out"
trap - EXIT
