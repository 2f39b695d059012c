#!/usr/bin/env bash
# Turns the kernel of a boot image into a plain module: its record's kind (the low byte of the
# flags word behind the record's 32-byte magic) becomes 0, so the image holds no kernel. The
# image tool refuses to build such an image; the loader must refuse to boot one.
# usage: drop-kernel.sh IMAGE
set -euo pipefail
img=$1
magic='<< Vorn-bootstrap-modinfo-mod >>'
found=0
for at in $(grep -obaF -- "$magic" "$img" | cut -d: -f1); do
  flags=$((at + 32))
  kind=$(od -An -tu1 -j "$flags" -N1 "$img" | tr -d ' ')
  if [[ $((kind & 7)) -eq 1 ]]; then
    printf '\0' | dd of="$img" bs=1 seek="$flags" conv=notrunc status=none
    found=$((found + 1))
  fi
done
[[ $found -eq 1 ]] || { echo "drop-kernel.sh: $img: $found kernel records, expected 1" >&2; exit 1; }
