#!/usr/bin/env bash
# The loader's size budget: the image from _start to _end (code, read-only data, data and
# zero-initialised data, stack included) must stay below the 0xF9DC bytes that the seven-module
# image gives the loader (bench/README.md). Prints the figure; exits 1 past the budget.
# usage: loader-size.sh ELF [--budget BYTES]
set -euo pipefail
elf= budget=$((0xF9DC))
while [[ $# -gt 0 ]]; do
  case $1 in
    --budget) budget=$(($2)); shift 2 ;;
    *) elf=$1; shift ;;
  esac
done
[[ -f $elf ]] || { echo "loader-size.sh: ${elf:-no ELF file given}: no such file" >&2; exit 2; }
sym() { arm-none-eabi-nm "$elf" | awk -v s="$1" '$3 == s && !found { print "0x" $1; found = 1 }'; }
start=$(sym _start) end=$(sym _end)
[[ -n $start && -n $end ]] || { echo "loader-size.sh: $elf: no _start or _end symbol" >&2; exit 2; }
size=$((end - start))
read -r text data bss < <(arm-none-eabi-size "$elf" | awk 'NR == 2 { print $1, $2, $3 }')
figure=$(printf '%d bytes (0x%x: text %d, data %d, bss %d)' $size $size "$text" "$data" "$bss")
if ((size < budget)); then
  printf 'loader size, _start to _end: %s, below the budget of %d (0x%x) by %d\n' \
    "$figure" $budget $budget $((budget - size))
else
  printf 'FAIL: loader size, _start to _end: %s, not below the budget of %d (0x%x): %d bytes to shed\n' \
    "$figure" $budget $budget $((size - budget + 1)) >&2
  exit 1
fi
