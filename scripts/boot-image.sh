#!/usr/bin/env bash
# Packs a system with the image tool and boots it on the emulated board behind the test
# harness (alignment checking on), then checks the serial log with qemu-run.sh.
# usage: boot-image.sh --tool MKBOOTIMAGE --loader ELF --manifest FILE --harness BIN
#                      --dest ADDR --out PREFIX [--psci-watchdog ADDR]
#                      [--patch PROGRAM [--patch-arg ARG]...]
#                      [--dtb FILE [--dtb-at ADDR | --qemu-ram-base ADDR] [--dtb-refused]]
#                      [--r2 VALUE]
#                      [--expect FILE [--fill PROGRAM]] [--check PROGRAM]
#                      [qemu-run.sh options...]
# Writes PREFIX.img (the boot image), PREFIX.raw (harness and image), PREFIX.log and
# PREFIX.tree (the checker's arguments about the tree, one a line).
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
# --dtb: the firmware hands the loader this device tree in r2: QEMU does (-dtb, where it puts
# it, 128 MiB above --qemu-ram-base or half way up less RAM: scripts/qemu-placed-dtb.sh reads
# it back), or with --dtb-at QEMU puts the file there as it is and the harness hands its
# address over. The tree as it lay is kept as PREFIX.dtb; the
# filler and the checker get it with its address, its model and its RAM bank as fdtget reads
# them. --dtb-refused: the loader refuses the tree, so the checker expects none. --r2: the
# harness hands the image this r2 (without a tree, or beside one).
# The RAM from its start up to 16 MiB above the loader's link address (everything the demo
# uses), all but the harness, the image and the device tree handed over, holds what a previous boot may have left, not
# QEMU's zeros (the harness's dirty_ram.inc).
# --check: after a passing run, PROGRAM --log PREFIX.log --manifest FILE --loader ELF
# --image PREFIX.img checks the log further; its status is the test's.
set -euo pipefail
here=$(dirname "$0")
tool= loader= manifest= harness= dest= out= patch= check= expect= fill= patch_args=() wdog=0
dtb= dtb_at= dtb_refused= r2= qemu_ram_base=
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
    --dtb) dtb=$2; shift 2 ;;
    --dtb-at) dtb_at=$2; shift 2 ;;
    --dtb-refused) dtb_refused=1; shift ;;
    --r2) r2=$2; shift 2 ;;
    --qemu-ram-base) qemu_ram_base=$2; shift 2 ;;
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

# The emulated board, from qemu-run.sh's options (the last of each counts, as there), and
# QEMU's own arguments behind "--".
run_opts=() qemu_args=() machine= mem=512M
while [[ $# -gt 0 ]]; do
  case $1 in
    --) shift; qemu_args=("$@"); break ;;
    --machine) machine=$2; run_opts+=("$1" "$2"); shift 2 ;;
    --mem) mem=$2; run_opts+=("$1" "$2"); shift 2 ;;
    --hangs) run_opts+=("$1"); shift ;;
    *) run_opts+=("$1" "$2"); shift 2 ;;
  esac
done

if [[ -n $dtb_at ]]; then
  r2=${r2:-$dtb_at}
fi
if [[ -n $patch ]]; then
  # The patch changes the image behind the filler's back: it reads the image as packed.
  cp "$out.img" "$out.packed.img"
  "$patch" "${patch_args[@]}" "$out.img"
fi
"$here/qemu-pack.sh" "$harness" "$out.img" "$dest" "$out.raw" "$wdog" "$dirty_end" ${r2:+"$r2"}

tree_args=()
if [[ -n $dtb ]]; then
  [[ -f $dtb ]] || { echo "boot-image.sh: $dtb: no such device tree (bash scripts/deps.sh run)" >&2; exit 2; }
  if [[ -n $dtb_at ]]; then
    cp "$dtb" "$out.dtb"
    qemu_args+=(-device "loader,file=$dtb,addr=$dtb_at,force-raw=on")
  else
    [[ -n $qemu_ram_base ]] || { echo "boot-image.sh: --dtb needs --qemu-ram-base" >&2; exit 2; }
    dtb_at=$("$here/qemu-placed-dtb.sh" --machine "$machine" --mem "$mem" \
      --ram-base "$qemu_ram_base" --kernel "$out.raw" --dtb "$dtb" --out "$out.dtb")
    qemu_args+=(-dtb "$dtb")
  fi
  tree_args=(--dtb "$out.dtb" --dtb-at "$dtb_at")
  # What libfdt's fdtget reads of the tree: its model, and the first bank of its memory node.
  if model=$(fdtget -t s "$out.dtb" / model 2> /dev/null); then
    tree_args+=(--dtb-model "$model")
  fi
  if reg=($(fdtget -t x "$out.dtb" /memory reg 2> /dev/null)); then
    acells=$(fdtget -t x "$out.dtb" / '#address-cells' 2> /dev/null || echo 2)
    scells=$(fdtget -t x "$out.dtb" / '#size-cells' 2> /dev/null || echo 1)
    cells() { local v=0 i; for ((i = 0; i < $2; ++i)); do v=$(((v << 32) | 16#${reg[$1 + i]})); done; echo $v; }
    if (( ${#reg[@]} >= acells + scells )); then
      tree_args+=(--dtb-ram "$(cells 0 $((16#$acells))):$(cells $((16#$acells)) $((16#$scells)))")
    fi
  fi
fi

run_args=(--raw "$out.raw" --log "$out.log")
if [[ -n $expect && -n $fill ]]; then
  image_for_fill=$out.img
  [[ -z $patch ]] || image_for_fill=$out.packed.img
  "$fill" --loader "$loader" --image "$image_for_fill" "${tree_args[@]}" "$expect" > "$out.expected"
  run_args+=(--expect "$out.expected")
elif [[ $expect == *.case ]]; then
  echo "boot-image.sh: $expect is a case: --fill composes it" >&2; exit 2
elif [[ -n $expect ]]; then
  run_args+=(--expect "$expect")
fi
[[ -z $dtb_refused ]] || tree_args=()
# The checker's tree arguments, one a line, for another check of this boot's log.
printf '%s\n' "${tree_args[@]}" > "$out.tree"
run_args+=("${run_opts[@]}")
[[ ${#qemu_args[@]} -eq 0 ]] || run_args+=(-- "${qemu_args[@]}")
if [[ -z $check ]]; then
  exec "$here/qemu-run.sh" "${run_args[@]}"
fi
"$here/qemu-run.sh" "${run_args[@]}"
"$check" --log "$out.log" --manifest "$manifest" --loader "$loader" --image "$out.img" \
  "${tree_args[@]}"
