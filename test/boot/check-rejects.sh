#!/usr/bin/env bash
# Shows that the report checker fails where it must: the log of a sound boot passes, and each
# copy of it with one fact broken fails with the line that names that fact.
# usage: check-rejects.sh CHECKER PREFIX MANIFEST LOADER    (PREFIX.log, PREFIX.img and
#                                                          PREFIX.tree of a boot with a tree)
set -euo pipefail
checker=$1 prefix=$2 manifest=$3 loader=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mapfile -t tree < "$prefix.tree"
[[ ${#tree[@]} -gt 0 ]] || { echo "FAIL: $prefix was booted without a device tree" >&2; exit 1; }
run() {
  "$checker" --log "$1" --manifest "$manifest" --loader "$loader" --image "$prefix.img" "${tree[@]}"
}

run "$prefix.log" > /dev/null || { echo "FAIL: the sound log $prefix.log does not pass" >&2; exit 1; }
# The loader's link address: a fill there meets the loader's own range.
link=$((0x$(arm-none-eabi-nm "$loader" | awk '$3 == "_start" { print $1 }')))
fill=$(printf 'Presetting memory %16x - %16x to 0xab' $link $((link + 0xdb)))
meets=$(printf 'the preset fill 0x%08x-0x%08x meets the recorded range bootstrap' $link \
  $((link + 0xdb)))

# sed expression | text the checker must print
cases=(
  's/^\(roottask.mod\[1\]: .* crc32=0x\)[0-9a-f]\{7\}/\1fffffff/|roottask.mod[1]: expected'
  's/^\(roottask.mod\[4\]: kind=module start=0x\)[0-9a-f]\{8\}/\100001000/|roottask.mod[4]: expected'
  's/^cpu.mode: svc/cpu.mode: hyp/|cpu.mode: expected "svc"'
  's/^cpu.cpacr: 0x00f00000/cpu.cpacr: 0x80f00000/|cpu.cpacr: expected "0x00f00000"'
  's/^cpu.fpexc: 0x40000000/cpu.fpexc: 0x00000000/|cpu.fpexc: expected "0x40000000"'
  's/^kopts.uart.irqno: 58/kopts.uart.irqno: 59/|kopts.uart.irqno: expected "58"'
  's/^kopts.flags: 0x00fe0000/kopts.flags: 0x00be0000/|kopts.flags: expected'
  's/^\(kip.user_ptr: 0x[0-9a-f]\{4\}\)0/\11/|kip.user_ptr: expected'
  's/^\(kip.mem\[0\]: type=conventional sub=0 first=0x[0-9a-f]* last=0x[0-9a-f]*\)f\(\r*\)$/\1e\2/|RAM descriptor 0'
  's/type=reserved/type=dedicated/|no reserved descriptor holds'
  's/^kip.string\[2\]: .*/kip.string[2]: "utest_opts=                "/|kip.string[2]: expected'
  '/^  Memory size is .* from the device tree/d|from the device tree'
  '/^  Device tree at /d|missing loader line "  Device tree at'
  's/^\(roottask.mod\[5\]: .* crc32=0x\)[0-9a-f]\{7\}/\1fffffff/|roottask.mod[5]: expected'
  's/^\(roottask.fdt.model: "\)./\1X/|roottask.fdt.model: expected'
  's/^kip.mem\[7\]: .*/kip.mem[7]: type=reserved sub=0 first=0x00000000 last=0x000003ff/|holds the device tree'
  '/^kernel: power off/d|the last line is not'
  "/^  found kernel options/a $fill|$meets"
)
# The switch back from HYP mode: left out where the board was entered in HYP mode, said where
# it was entered in SVC mode.
back='  Non-HYP kernel detected but running in HYP mode, switching back.'
if grep -qF "$back" "$prefix.log"; then
  cases+=("/$back/d|switching back")
else
  cases+=("/^  found kernel info page/a\\$back|entered in SVC mode, yet the loader says")
fi
status=0
for c in "${cases[@]}"; do
  expr=${c%%|*} want=${c#*|}
  sed -e "$expr" "$prefix.log" > "$tmp/broken.log"
  if cmp -s "$prefix.log" "$tmp/broken.log"; then
    echo "FAIL: '$expr' changes nothing in $prefix.log" >&2
    status=1
    continue
  fi
  if out=$(run "$tmp/broken.log" 2>&1); then
    echo "FAIL: the checker passes a log broken by '$expr'" >&2
    status=1
  elif [[ $out != *"$want"* ]]; then
    echo "FAIL: for '$expr' the checker does not say \"$want\":" >&2
    echo "$out" >&2
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "PASS: ${#cases[@]} broken logs rejected"
exit $status
