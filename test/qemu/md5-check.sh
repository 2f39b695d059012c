#!/usr/bin/env bash
# The loader's MD5 on the emulated board against libmd: boots the MD5 test program (through
# qemu-run.sh, which keeps its serial log) and compares the line it prints for each case with
# the one libmd's helper prints for the same case.
# usage: md5-check.sh HELPER SEED COUNT --log LOG QEMU-RUN-ARGS...
#   HELPER: md5_cases of the host build (test/native); SEED, COUNT: the program's cases.
set -euo pipefail
[[ $# -ge 5 && $4 == --log ]] || { echo "usage: md5-check.sh HELPER SEED COUNT --log LOG ..." >&2; exit 2; }
helper=$1 seed=$2 count=$3 log=$5
here=$(cd "$(dirname "$0")" && pwd)
[[ -x $helper ]] || { echo "md5-check.sh: $helper is missing: build the host first" >&2; exit 2; }
"$helper" "$seed" "$count" > "$log.libmd"
shift 3
"$here/../../scripts/qemu-run.sh" "$@"
tr -d '\r' < "$log" > "$log.txt"
if ! cmp -s "$log.libmd" "$log.txt"; then
  # The first line that differs; past the board's last line when it stopped early.
  n=$(awk -v want="$log.libmd" '(getline w < want) <= 0 || w != $0 { print NR; exit }' "$log.txt")
  [[ -n $n ]] || n=$(($(wc -l < "$log.txt") + 1))
  echo "FAIL: case $n of seed $seed (offset length digest):" >&2
  echo "  board: $(sed -n "${n}p" "$log.txt")" >&2
  echo "  libmd: $(sed -n "${n}p" "$log.libmd") (serial log: $log)" >&2
  exit 1
fi
echo "PASS: $count cases of seed $seed agree with libmd"
