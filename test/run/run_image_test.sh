#!/usr/bin/env bash
# usage: run_image_test.sh MKBOOTIMAGE LOADER DEMO-MANIFEST OUT-DIR RUN-ARGS-FILE
# RUN-ARGS-FILE: the board build's arguments of run-image.sh for its emulated board.
set -uo pipefail
tool=$1 loader=$2 manifest=$3 out=$4
read -r -a board_args < "$5"
run() { "$(dirname "$0")/../../scripts/run-image.sh" "$@" "${board_args[@]}"; }
mkdir -p "$out"
source "$(dirname "$0")/checks.sh"

SOURCE_DATE_EPOCH=0 "$tool" build -o "$out/demo.img" --loader "$loader" "$manifest" > /dev/null
# The demo manifest with a module area beyond the address space; its files named from here.
awk -v d="$(dirname "$manifest")" '
  $1 == "bootstrap" { sub(/-modaddr 0x01100000/, "-modaddr 0x7fffffff") }
  ($1 == "kernel" || $1 == "sigma0" || $1 == "roottask" || $1 == "module") && $2 !~ /^\// {
    $2 = d "/" $2 }
  { print }' "$manifest" > "$out/fatal.manifest"
SOURCE_DATE_EPOCH=0 "$tool" build -o "$out/fatal.img" --loader "$loader" "$out/fatal.manifest" \
  > /dev/null || { echo "FAIL: cannot pack $out/fatal.manifest" >&2; exit 1; }

# The demo system: the whole boot on the terminal, status 0 at the power-off.
run "$out/demo.img" --timeout 30 --log "$out/demo.log" < /dev/null > "$out/demo.out" 2>&1
check "the demo boot ends with status 0" test $? -eq 0
check "the demo boot's log is shown as it comes" grep -q '^kernel: power off' "$out/demo.out"
check "the demo boot's log is kept" grep -q '^Nq Bootstrapper' "$out/demo.log"
check "the board's device tree reaches the root task" grep -q '^roottask.fdt.model: "' "$out/demo.log"

# A fatal error: the loader waits for a key, reboots, and the run fails with its message.
printf x | run "$out/fatal.img" --timeout 30 --log "$out/fatal.log" > "$out/fatal.out" 2>&1
check "a fatal error ends with status 1" test $? -eq 1
check "a fatal error is named" grep -q 'the loader stopped on a fatal error' "$out/fatal.out"
check "the end of the log comes with it" grep -q "| Bogus '-modaddr 0x7fffffff' parameter" "$out/fatal.out"

# Without a key the loader waits until the time runs out.
run "$out/fatal.img" --timeout 2 --log "$out/wait.log" < /dev/null > "$out/wait.out" 2>&1
check "a boot past the time limit ends with status 1" test $? -eq 1
check "the time limit is named" grep -q 'not powered off within 2s' "$out/wait.out"

checks_end "$out"
