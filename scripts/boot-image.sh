#!/usr/bin/env bash
# Packs a system with the image tool and boots it on the emulated board behind the test
# harness (alignment checking on), then checks the serial log with qemu-run.sh.
# usage: boot-image.sh --tool MKBOOTIMAGE --loader ELF --manifest FILE --harness BIN
#                      --dest ADDR --out PREFIX [--psci-watchdog ADDR]
#                      [--patch PROGRAM [--patch-arg ARG]...]
#                      [--expect FILE [--fill PROGRAM]] [--check PROGRAM]
#                      [qemu-run.sh options...]
# Writes PREFIX.img (the boot image), PREFIX.raw (harness and image) and PREFIX.log.
# --psci-watchdog: the harness answers PSCI through this watchdog (qemu-pack.sh), on a board
# whose firmware does not.
# --patch: PROGRAM ARG... PREFIX.img changes the image in place before it is packed, with
# the --patch-arg values in front of the image.
# --expect: the serial log must equal FILE (qemu-run.sh --expect). With --fill, FILE holds
# placeholders for the values that follow from the loader's link and the image's layout:
# PROGRAM --loader ELF --image PREFIX.img FILE fills them in (test/boot/log_fill.cc) into
# PREFIX.expected, the file compared. It reads the image as the image tool packed it, before
# --patch, so an expected log shows what the patch broke (${mod01_start+0x10000000}). FILE may
# be a case (NAME.case: a base log and what this boot prints differently), which PROGRAM
# composes before it fills it.
# The RAM from its start up to 16 MiB above the loader's link address (everything the demo
# uses), all but the harness and the image, holds what a previous boot may have left, not
# QEMU's zeros (the harness's dirty_ram.inc).
# --check: after a passing run, PROGRAM --log PREFIX.log --manifest FILE --loader ELF
# --image PREFIX.img checks the log further; its status is the test's.
set -euo pipefail
here=$(dirname "$0")
tool= loader= manifest= harness= dest= out= patch= check= expect= fill= patch_args=() wdog=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --harness) harness=$2; shift 2 ;;
    --dest) dest=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --psci-watchdog) wdog=$2; shift 2 ;;
    --patch) patch=$2; shift 2 ;;
    --patch-arg) patch_args+=("$2"); shift 2 ;;
    --check) check=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --fill) fill=$2; shift 2 ;;
    *) break ;;
  esac
done
[[ -n $tool && -n $loader && -n $manifest && -n $harness && -n $dest && -n $out ]] ||
  { echo "boot-image.sh: missing arguments" >&2; exit 2; }
for p in "$tool" "$fill" "$check"; do
  [[ -z $p || -x $p ]] || { echo "boot-image.sh: $p is missing: build the host first" >&2; exit 2; }
done

SOURCE_DATE_EPOCH=0 "$tool" build -o "$out.img" --loader "$loader" "$manifest"
link=$(od -An -tu4 -j 40 -N 4 "$out.img")   # the header's start address, before --patch
dirty_end=$((link + 0x1000000))
run_args=(--raw "$out.raw" --log "$out.log")
if [[ -n $expect && -n $fill ]]; then
  "$fill" --loader "$loader" --image "$out.img" "$expect" > "$out.expected"
  run_args+=(--expect "$out.expected")
elif [[ $expect == *.case ]]; then
  echo "boot-image.sh: $expect is a case: --fill composes it" >&2; exit 2
elif [[ -n $expect ]]; then
  run_args+=(--expect "$expect")
fi
if [[ -n $patch ]]; then
  "$patch" "${patch_args[@]}" "$out.img"
fi
"$here/qemu-pack.sh" "$harness" "$out.img" "$dest" "$out.raw" "$wdog" "$dirty_end"
if [[ -z $check ]]; then
  exec "$here/qemu-run.sh" "${run_args[@]}" "$@"
fi
"$here/qemu-run.sh" "${run_args[@]}" "$@"
"$check" --log "$out.log" --manifest "$manifest" --loader "$loader" --image "$out.img"
