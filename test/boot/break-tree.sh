#!/usr/bin/env bash
# Writes a copy of a device tree with one header field broken, as a firmware may hand one over.
# usage: break-tree.sh KIND IN OUT
#   magic    the magic 0xd00dfeee
#   version  version 18, last compatible version 18
#   size     a total size of 0x7ffffff0, beyond any RAM the tree lies in
set -euo pipefail
kind=$1 in=$2 out=$3
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
put() { be32 "$2" | dd of="$tmp" bs=1 seek="$1" conv=notrunc status=none; }
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
cp "$in" "$tmp"
case $kind in
  magic) put 0 0xd00dfeee ;;
  version) put 20 18; put 24 18 ;;
  size) put 4 0x7ffffff0 ;;
  *) echo "break-tree.sh: unknown kind $kind" >&2; exit 2 ;;
esac
mv "$tmp" "$out"
trap - EXIT
