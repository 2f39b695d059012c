#!/usr/bin/env bash
# The board files are read when a build is configured: a valid one gives its facts, an
# unknown board name or a broken file stops the configuration with the line at fault.
# usage: board-files-test.sh BOARDS-DIR
set -uo pipefail
boards=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

configure() { # boards-dir platform -> output of the configuration, its status
  rm -rf "$tmp/build"
  local rc=0
  cmake -S "$here/probe" -B "$tmp/build" -DNQ_BOARDS_DIR="$1" -DNQ_PLATFORM="$2" > "$tmp/raw" 2>&1 ||
    rc=$?
  # CMake wraps its messages: one line, blanks squeezed.
  tr '\n' ' ' < "$tmp/raw" | tr -s ' ' > "$tmp/out"
  return $rc
}

configure "$boards" imx7d ||
  { echo "FAIL: the i.MX 7Dual's board file is refused: $(cat "$tmp/out")" >&2; status=1; }
grep -q 'board imx7d: i.MX 7Dual, mcimx7d-sabre' "$tmp/out" ||
  { echo "FAIL: no facts of the i.MX 7Dual: $(cat "$tmp/out")" >&2; status=1; }

# Each broken copy of the i.MX 6UL's file: the sed expression, the message it must get.
cases=(
  's/^name .*/name          other/|its name is "other", not its file'"'"'s'
  '/^uart_base /d|no uart_base'
  '$a uart_base 0x1|"uart_base" given twice'
  '$a colour blue|unknown key "colour"'
  's/^ram_base .*/ram_base 2147483648/|ram_base "2147483648" does not match'
  's/^qemu_entry .*/qemu_entry el1/|qemu_entry "el1" does not match'
  's/^soc .*/soc none/|soc "none" has no server/src/platform/none.cc'
  's/^probe_mb .*/probe_mb/|"probe_mb" is not a key and a value'
)
for c in "${cases[@]}"; do
  expr=${c%%|*} want=${c#*|}
  mkdir -p "$tmp/boards"
  rm -f "$tmp/boards"/*
  sed -e "$expr" "$boards/imx6ul.board" > "$tmp/boards/imx6ul.board"
  if configure "$tmp/boards" imx6ul; then
    echo "FAIL: a board file broken by '$expr' is taken" >&2
    status=1
  elif ! grep -qF "$want" "$tmp/out"; then
    echo "FAIL: for '$expr' the configuration does not say \"$want\": $(cat "$tmp/out")" >&2
    status=1
  fi
done

# A name longer than the record's 15 characters (sixteen_letters6: 16).
rm -f "$tmp/boards"/*
sed -e 's/^name .*/name          sixteen_letters6/' "$boards/imx6ul.board" > "$tmp/boards/sixteen_letters6.board"
if configure "$tmp/boards" sixteen_letters6 || ! grep -qF 'longer than 15 characters' "$tmp/out"; then
  echo "FAIL: a 16-character name is not refused: $(cat "$tmp/out")" >&2
  status=1
fi

# An unknown board.
if configure "$boards" nonesuch || ! grep -qF 'NQ_PLATFORM=nonesuch: no board file boards/nonesuch.board' "$tmp/out"; then
  echo "FAIL: an unknown board is not refused: $(cat "$tmp/out")" >&2
  status=1
fi
((status == 0)) && echo "PASS: board files read, broken ones and unknown names refused"
exit $status
