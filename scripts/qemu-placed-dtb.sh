#!/usr/bin/env bash
# Reads back the device tree QEMU hands a `-kernel` image with `-dtb`: QEMU puts it 128 MiB
# above the start of its RAM, or half way up a RAM smaller than 256 MiB, and changes it on the
# way (its memory node says the RAM QEMU has, and the blob grows by the room it keeps). The
# machine is stopped before its first instruction (-S) and the monitor saves the tree's bytes.
# usage: qemu-placed-dtb.sh --machine MACHINE --mem SIZE --ram-base ADDR --kernel RAW --dtb FILE
#                           --out FILE
# Writes the placed tree, as many bytes as its header's total size, to FILE and prints its
# address. Fails where no tree lies there.
set -euo pipefail
machine= mem= ram_base= kernel= dtb= out=
while [[ $# -gt 0 ]]; do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --ram-base) ram_base=$2; shift 2 ;;
    --kernel) kernel=$2; shift 2 ;;
    --dtb) dtb=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "qemu-placed-dtb.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $machine && -n $mem && -n $ram_base && -n $kernel && -n $dtb && -n $out ]] ||
  { echo "qemu-placed-dtb.sh: missing arguments" >&2; exit 2; }
[[ -f $dtb ]] || { echo "qemu-placed-dtb.sh: $dtb: no such file (bash scripts/deps.sh run)" >&2; exit 2; }

case $mem in
  *G) bytes=$((${mem%G} << 30)) ;;
  *M) bytes=$((${mem%M} << 20)) ;;
  *) echo "qemu-placed-dtb.sh: --mem $mem: a size in M or G" >&2; exit 2 ;;
esac
half=$((bytes / 2))
at=$((ram_base + (half < 0x8000000 ? half : 0x8000000)))
# QEMU grows the file by less than 64 KiB; the header then says how much is the tree's.
room=$(( $(stat -c %s "$dtb") + 0x20000 ))

tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
printf 'pmemsave %#x %#x "%s"\nquit\n' "$at" "$room" "$tmp" |
  timeout 30 qemu-system-arm -M "$machine" -m "$mem" -display none -serial null -S \
    -monitor stdio -kernel "$kernel" -dtb "$dtb" > /dev/null
magic=$(od -A n -t x1 -N 4 "$tmp" | tr -d ' \n')
[[ $magic == d00dfeed ]] ||
  { echo "qemu-placed-dtb.sh: no device tree at $(printf '%#x' "$at") (reads $magic)" >&2; exit 1; }
size=$((16#$(od -A n -t x1 -j 4 -N 4 "$tmp" | tr -d ' \n')))
head -c "$size" "$tmp" > "$out"
printf '%#x\n' "$at"
