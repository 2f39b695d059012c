#!/usr/bin/env bash
# Packs a system with the image tool, breaks the image (corrupt-image.sh) and boots it on the
# emulated board behind the test harness; qemu-run.sh then checks the serial log. A key is
# fed on the serial line, so a fatal end reboots, which ends QEMU.
# usage: boot-corrupt.sh --tool MKBOOTIMAGE --loader ELF --manifest FILE --harness BIN
#                        --kind KIND --out PREFIX [qemu-run.sh options...]
# Writes PREFIX.good.img, PREFIX.img (the corrupt image), PREFIX.raw and PREFIX.log.
set -euo pipefail
here=$(dirname "$0")
scripts=$here/../../scripts
tool= loader= manifest= harness= kind= out=
while [[ $# -gt 0 ]]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --harness) harness=$2; shift 2 ;;
    --kind) kind=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) break ;;
  esac
done
[[ -n $tool && -n $loader && -n $manifest && -n $harness && -n $kind && -n $out ]] ||
  { echo "boot-corrupt.sh: missing arguments" >&2; exit 2; }
[[ -x $tool ]] || { echo "boot-corrupt.sh: $tool is missing: build the host first" >&2; exit 2; }

SOURCE_DATE_EPOCH=0 "$tool" build -o "$out.good.img" --loader "$loader" "$manifest"
"$here/corrupt-image.sh" "$kind" "$out.good.img" "$out.img"
"$scripts/qemu-pack.sh" "$harness" "$out.img" 0 "$out.raw"
exec "$scripts/qemu-run.sh" --raw "$out.raw" --log "$out.log" --input x "$@"
