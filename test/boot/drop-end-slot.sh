#!/usr/bin/env bash
# Makes a boot image whose image information record names no end slot: bin_addr_end_bin
# becomes 0 and the slot it named gets back its value as linked, the loader's own end
# (end_of_binary), as in an image whose loader has no slot. The payload's end is then only in
# the zImage header. Entered at its link address (nothing to move), the image must boot as
# before.
# usage: drop-end-slot.sh IMAGE
set -euo pipefail
img=$1
u() { od -An -t "u$1" -j "$2" -N "$1" "$img" | tr -d ' '; }
put32() {
  local v=$(($2))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) \
    $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$img" bs=1 seek=$(($1)) conv=notrunc status=none
}
info=$(grep -obUa -m1 -F '<< Vorn Bootstrap Image Info >>' "$img" | head -n1 | cut -d: -f1)
[[ -n $info ]] || { echo "drop-end-slot.sh: $img: no image information record" >&2; exit 1; }
start=$(u 8 $((info + 48))) end_of_binary=$(u 8 $((info + 56))) slot=$(u 8 $((info + 72)))
[[ $slot -ne 0 ]] || { echo "drop-end-slot.sh: $img: names no end slot already" >&2; exit 1; }
put32 $((slot - start)) 0
put32 $((slot - start + 4)) "$end_of_binary"
put32 $((info + 72)) 0
put32 $((info + 76)) 0
