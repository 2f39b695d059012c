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
info=$(grep -obUa -m1 -F '<< Vorn Bootstrap Image Info >>' "$in" | head -n1 | cut -d: -f1)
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
  flipped-byte)
    r=$(record 3); at=$(($(contents "$r") + $(u 4 $((r + 48))) / 2))
    put32 $at $(($(u 4 $at) ^ 1)) ;;
  *) echo "corrupt-image.sh: unknown kind $kind" >&2; exit 2 ;;
esac
cmp -s "$in" "$tmp" && { echo "corrupt-image.sh: $kind changed nothing" >&2; exit 1; }
mv "$tmp" "$out"
trap - EXIT
