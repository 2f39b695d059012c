#!/usr/bin/env bash
# Boots a raw file on the emulated board and checks the serial log.
# usage: qemu-run.sh --machine MACHINE --raw FILE --log FILE [--expect FILE] [--input TEXT]
#                    [--timeout SECONDS] [--mem SIZE] [--hangs] [--mask REGEX]
#                    [--fill PROGRAM --fill-loader ELF] [--rules PLUGIN] [-- QEMU-ARGS...]
# MACHINE: QEMU's machine of the build's board (its board file's qemu_machine).
# --fill: the expected log names the board's values as placeholders, which PROGRAM
# (boot_log_fill) fills in from the board of the loader ELF into LOG.expected, the file compared.
# Passes when QEMU ends with status 0 (the program powered the board off) within the timeout,
# or with --hangs when it is still running at the timeout (the CPU stopped), and, with
# --expect, the log equals the expected bytes exactly; --mask REGEX (extended, may be given
# several times) compares each line it matches as the line "<masked>", for text that
# differs between builds. The log is kept either way. --rules: QEMU loads the rule checker
# (test/rules), which ends it with status 3 at the first breach of the cache and barrier rules
# (and runs QEMU with one instruction a translation block, as the checker needs).
set -euo pipefail
machine= raw= log= expect= input= timeout=60 mem=512M hangs= masks=() fill= fill_loader=
plugin=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --machine) machine=$2; shift 2 ;;
    --raw) raw=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --input) input=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --hangs) hangs=1; shift ;;
    --mask) masks+=("$2"); shift 2 ;;
    --fill) fill=$2; shift 2 ;;
    --fill-loader) fill_loader=$2; shift 2 ;;
    --rules) plugin=(-singlestep -plugin "$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "qemu-run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $machine && -n $raw && -n $log ]] ||
  { echo "qemu-run.sh: --machine, --raw and --log are required" >&2; exit 2; }
if [[ -n $fill && -n $expect ]]; then
  [[ -x $fill ]] || { echo "qemu-run.sh: $fill is missing: build the host first" >&2; exit 2; }
  "$fill" --loader "$fill_loader" "$expect" > "$log.expected"
  expect=$log.expected
fi

status=0
printf '%s' "$input" | timeout "$timeout" qemu-system-arm -M "$machine" -m "$mem" \
  -display none -monitor none -serial stdio -no-reboot -kernel "$raw" "${plugin[@]}" "$@" \
  > "$log" || status=$?

if [[ -n $hangs ]]; then
  if [[ $status -ne 124 ]]; then
    echo "FAIL: expected the CPU to stop, QEMU ended with status $status; serial log: $log" >&2
    exit 1
  fi
elif [[ $status -eq 124 ]]; then
  echo "FAIL: no power-off within ${timeout}s; serial log: $log" >&2
  exit 1
elif [[ $status -ne 0 ]]; then
  echo "FAIL: QEMU ended with status $status; serial log: $log" >&2
  exit 1
fi
masked() {
  local args=(-E -e '') m
  for m in "${masks[@]}"; do args+=(-e "s/$m/<masked>/"); done
  sed "${args[@]}" "$1"
}
if [[ -n $expect ]] && ! cmp -s <(masked "$expect") <(masked "$log"); then
  echo "FAIL: serial log differs from $expect (log kept: $log)" >&2
  diff <(masked "$expect" | od -c) <(masked "$log" | od -c) | sed -n 1,40p >&2 || true
  exit 1
fi
echo "PASS: $log"
