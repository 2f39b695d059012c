#!/usr/bin/env bash
# Makes a corrupt boot image from a good one packed by the image tool: one field broken, the
# rest of the image as it was.
# usage: corrupt-image.sh KIND IN [OUT]   (without OUT: IN is changed in place)
#   truncated-kernel  the kernel's record says its ELF file ends behind its program headers,
#                     before its segments' bytes
#   table-outside     sigma0's record puts its contents 256 MiB behind the image
#   corrupt-phdr      the kernel's first loadable segment starts 2 GiB into its file
#   phdr-table        the kernel's ELF header counts 65535 program headers
#   bad-entry         the kernel's entry point is 0x10, outside its segments
#   unaligned-contents  the modules' contents re-laid at 16-byte boundaries, the first 16 bytes
#                     behind its page, each record's start following its module
#   no-end-slot       not broken: the record names no end slot (bin_addr_end_bin 0) and the slot
#                     holds its value as linked, the loader's own end, as with a loader that has
#                     no slot; the payload's end is then only in the zImage header
#   flipped-byte      one bit flipped in the middle of the root task's contents; the record
#                     and its digests as they were
set -euo pipefail
kind=$1 in=$2 out=${3:-$2}

# Little-endian unsigned numbers of the image: u N OFFSET reads N bytes.
u() { od -An -t "u$1" -j "$2" -N "$1" "$in" | tr -d ' '; }
put32() {
  local v=$(($2))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) \
    $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$tmp" bs=1 seek=$(($1)) conv=notrunc status=none
}
put16() {
  local v=$(($2))
  printf "$(printf '\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)))" |
    dd of="$tmp" bs=1 seek=$(($1)) conv=notrunc status=none
}

# The image information record: the first copy of its magic, in the loader's data.
info=$(grep -obUa -m1 -F '<< Vorn Bootstrap Image Info >>' "$in" | sed -n 1p | cut -d: -f1)
[[ -n $info ]] || { echo "corrupt-image.sh: $in: no image information record" >&2; exit 1; }
hdr=$(u 8 $((info + 80)))
num=$(u 4 $((hdr + 32)))
recs=$((hdr + $(u 8 $((hdr + 48)))))

# Record of the first module of kind $1; its contents' offset in the file.
record() {
  local i
  for ((i = 0; i < num; ++i)); do
    if (( ($(u 8 $((recs + 96 * i + 32))) & 7) == $1 )); then
      echo $((recs + 96 * i))
      return
    fi
  done
  echo "corrupt-image.sh: $in: no module of kind $1" >&2
  exit 1
}
contents() { echo $(($1 + $(u 8 $(($1 + 40))))); }

tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
cp "$in" "$tmp"
case $kind in
  truncated-kernel)
    k=$(record 1); elf=$(contents "$k")
    phoff=$(u 4 $((elf + 28))) phentsize=$(u 2 $((elf + 42))) phnum=$(u 2 $((elf + 44)))
    put32 $((k + 48)) $((phoff + phentsize * phnum)) ;;
  table-outside)
    s=$(record 2)
    put32 $((s + 40)) $(($(u 8 $((s + 40))) + 0x10000000)) ;;
  corrupt-phdr)
    k=$(record 1); elf=$(contents "$k")
    phoff=$(u 4 $((elf + 28))) phentsize=$(u 2 $((elf + 42))) phnum=$(u 2 $((elf + 44)))
    for ((i = 0; i < phnum; ++i)); do
      ph=$((elf + phoff + phentsize * i))
      if (( $(u 4 $ph) == 1 )); then put32 $((ph + 4)) 0x80000000; break; fi
    done ;;
  phdr-table)
    k=$(record 1); elf=$(contents "$k")
    put16 $((elf + 44)) 0xffff ;;
  bad-entry)
    k=$(record 1); elf=$(contents "$k")
    put32 $((elf + 24)) 0x10 ;;
  unaligned-contents)
    to=$(($(contents "$recs") + 16))
    for ((i = 0; i < num; ++i)); do
      r=$((recs + 96 * i)) size=$(u 4 $((recs + 96 * i + 48)))
      dd if="$in" of="$tmp" bs=64K iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc \
        skip=$(contents "$r") seek=$to count="$size" status=none
      put32 $((r + 40)) $((to - r))
      (( to + size <= $(stat -c %s "$in") )) ||
        { echo "corrupt-image.sh: $in: module $i does not fit when re-laid" >&2; exit 1; }
      to=$(((to + size + 15) & ~15))
    done ;;
  no-end-slot)
    start=$(u 8 $((info + 48))) slot=$(u 8 $((info + 72)))
    put32 $((slot - start)) 0
    put32 $((slot - start + 4)) "$(u 8 $((info + 56)))"
    put32 $((info + 72)) 0
    put32 $((info + 76)) 0 ;;
  flipped-byte)
    r=$(record 3); at=$(($(contents "$r") + $(u 4 $((r + 48))) / 2))
    put32 $at $(($(u 4 $at) ^ 1)) ;;
  *) echo "corrupt-image.sh: unknown kind $kind" >&2; exit 2 ;;
esac
cmp -s "$in" "$tmp" && { echo "corrupt-image.sh: $kind changed nothing" >&2; exit 1; }
mv "$tmp" "$out"
trap - EXIT
