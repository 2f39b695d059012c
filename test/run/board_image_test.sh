#!/usr/bin/env bash
# The build's board as the tools see it in a demo image: the image tool labels the image with
# the board's name, and the boot simulator simulates that board.
# usage: board_image_test.sh MKBOOTIMAGE BOOTSIM LOADER DEMO-MANIFEST BOARD-FILE OUT-DIR
set -uo pipefail
tool=$1 bootsim=$2 loader=$3 manifest=$4 board_file=$5 out=$6
mkdir -p "$out"
fact() { sed -nE "s/^$1[[:space:]]+(.*[^[:space:]])[[:space:]]*$/\\1/p" "$board_file"; }
name=$(fact name) title=$(fact title) ram_base=$(fact ram_base)
source "$(dirname "$0")/checks.sh"

SOURCE_DATE_EPOCH=0 "$tool" build -o "$out/board.img" --loader "$loader" "$manifest" > /dev/null
"$tool" inspect "$out/board.img" > "$out/inspect.txt"
check "inspect shows the platform \"$name\"" grep -qE "^  nqi:PT +$name\$" "$out/inspect.txt"
check "inspect shows the RAM base $ram_base" \
  grep -qiE "^  nqi:rambase +$ram_base\$" "$out/inspect.txt"
"$bootsim" "$out/board.img" > "$out/bootsim.txt"
check "bootsim enters the kernel" test $? -eq 0
check "bootsim simulates the $title" grep -q "^board: $title, " "$out/bootsim.txt"
check "the simulated kernel is told \"$name\"" grep -q "^  platform \"$name\"" "$out/bootsim.txt"
checks_end "$out"
