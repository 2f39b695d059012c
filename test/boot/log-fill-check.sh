#!/usr/bin/env bash
# The filler of the expected logs' placeholders (log_fill.cc) on the image of a boot: its values
# against the loader's symbols as nm reads them and the module table as the image tool shows
# it, the forms of a placeholder, and the errors a broken expected log gets; then the composer
# of the cases (log_case.cc): each form of a change, and the errors of a broken case.
# usage: log-fill-check.sh FILL MKBOOTIMAGE LOADER IMAGE BOARD-FILE
# BOARD-FILE: the board file of the build's board, whose facts the board's values must be.
set -euo pipefail
fill=$1 tool=$2 loader=$3 img=$4 board_file=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

"$fill" --loader "$loader" --image "$img" --names > "$tmp/names"
value() { awk -v n="$1" '$1 == n { print "0x" $2 }' "$tmp/names"; }
symbol() { arm-none-eabi-nm "$loader" | awk -v s="$1" '$3 == s { print "0x" $1 }'; }
"$tool" inspect "$img" > "$tmp/inspect"
# "module header at 0xOFFSET", and each module's "offset 0xOFFSET" from the image's start.
header=$(awk '$1 == "module" && $2 == "header" { print $4 }' "$tmp/inspect")
offsets=($(awk '$1 == "offset" { print $2 }' "$tmp/inspect"))

expect() { # name value
  [[ -n $2 && $(($(value "$1"))) -eq $(($2)) ]] || fail "$1 is $(value "$1"), expected $2"
}
fact() { awk -v k="$1" '$1 == k { print $2 }' "$board_file"; }
link=$(symbol _start)
expect ram_base "$(fact ram_base)"
expect loader_start "$(fact link_address)"
expect loader_end "$(symbol _end)"
expect loader_size "$(symbol _end) - $link"
expect cpu_boot_start "$(symbol cpu_bootup_code_start)"
expect cpu_boot_end "$(symbol cpu_bootup_code_end)"
expect mod_header "$link + $header"
((${#offsets[@]} == 5)) || fail "the image tool shows ${#offsets[@]} modules, not the demo's 5"
sizes=($(awk '$1 == "size" { print $2 }' "$tmp/inspect"))
for i in "${!offsets[@]}"; do
  expect "$(printf 'mod%02d_start' "$i")" "$link + ${offsets[$i]}"
  expect "$(printf 'mod%02d_size' "$i")" "${sizes[$i]}"
done

# Where the modules move: from the RAM base plus the image's "-modaddr", rounded up to a page,
# each on pages of its own in the order they lie in the image (the image tool's order).
modaddr=$(awk '$1 == "loader" && $2 == "cmdline" {
  for (i = 3; i < NF; ++i) if ($i == "-modaddr") print $(i + 1) }' "$tmp/inspect")
[[ -n $modaddr ]] || fail "the image's loader command line has no \"-modaddr VALUE\""
area=$((($(fact ram_base) + modaddr + 0xfff) & ~0xfff))
expect module_area "$area"
for i in "${!offsets[@]}"; do
  expect "$(printf 'mod%02d_moved_start' "$i")" "$area"
  expect "$(printf 'mod%02d_moved_end' "$i")" "$area + ${sizes[$i]}"
  area=$(((area + sizes[i] + 0xfff) & ~0xfff))
done
expect module_area_end "$area"

# The programs' loadable segments as readelf shows them in the files the image carries.
"$tool" extract "$img" "$tmp/modules" > /dev/null
names=($(awk '$1 == "name" { print $2 }' "$tmp/inspect"))
for i in "${!names[@]}"; do
  m=$(printf 'mod%02d' "$i")
  if [[ $(head -c 4 "$tmp/modules/${names[$i]}" | od -A n -t x1 | tr -d ' ') != 7f454c46 ]]; then
    [[ -z $(value "${m}_load_start") ]] || fail "$m is no ELF file, yet has ${m}_load_start"
    continue
  fi
  k=0 first= end=
  while read -r paddr memsz; do
    ((memsz > 0)) || continue
    expect "${m}_seg${k}_start" "$paddr"
    expect "${m}_seg${k}_end" "$paddr + $memsz"
    ((first = ${first:-paddr} < paddr ? ${first:-paddr} : paddr))
    ((end = ${end:-0} > paddr + memsz ? ${end:-0} : paddr + memsz))
    k=$((k + 1))
  done < <(arm-none-eabi-readelf -lW "$tmp/modules/${names[$i]}" |
    awk '$1 == "LOAD" { print $4, $6 }')
  ((k > 0)) || fail "${names[$i]}: readelf shows no loadable segment"
  expect "${m}_load_start" "$first"
  expect "${m}_load_end" "$end"
  expect "${m}_load_size" "$end - $first"
done

# Each form, carriage returns and a dollar sign without a brace kept; terms taken from left to
# right in 32 bits.
printf 'a ${loader_end} b ${loader_end-1:9}|\r\nc ${mod01_start+0x10000000} $ {x} $x\r\n' \
  > "$tmp/forms.log"
printf 'd ${mod01_size:d} ${mod01_size:d9} ${loader_end-loader_start}' >> "$tmp/forms.log"
printf ' ${loader_end-1|0xfff+1:08}\r\n' >> "$tmp/forms.log"
printf 'e ${ram_base-loader_start} ${loader_start|3-loader_start:d}\r\n' >> "$tmp/forms.log"
end=$(value loader_end) mod01=$(value mod01_start) size01=$(value mod01_size)
printf 'a %x b %9x|\r\nc %x $ {x} $x\r\n' $((end)) $((end - 1)) $((mod01 + 0x10000000)) \
  > "$tmp/forms.want"
printf 'd %d %9d %x %08x\r\n' $((size01)) $((size01)) $((end - link)) \
  $((((end - 1) | 0xfff) + 1)) >> "$tmp/forms.want"
printf 'e %x 3\r\n' $((($(fact ram_base) - link) & 0xffffffff)) >> "$tmp/forms.want"
"$fill" --loader "$loader" --image "$img" "$tmp/forms.log" > "$tmp/forms.got"
cmp -s "$tmp/forms.want" "$tmp/forms.got" || fail "the forms are filled as: $(od -c "$tmp/forms.got")"

# The board's values as its board file gives them; a line for boards entered in HYP mode.
name=$(fact name) uart=$(fact uart_base) midr=$(fact qemu_midr)
printf 'p "${board_name}" u 0x${board_uart_base:016} m 0x${board_midr:08} b ${board_uart_base:9}\r\n${if_entered_hyp}hyp only\r\nlast\r\n' \
  > "$tmp/board.log"
printf 'p "%s" u 0x%016x m 0x%08x b %9x\r\n' "$name" $((uart)) $((midr)) $((uart)) > "$tmp/board.want"
[[ $(fact qemu_entry) == hyp ]] && printf 'hyp only\r\n' >> "$tmp/board.want"
printf 'last\r\n' >> "$tmp/board.want"
"$fill" --loader "$loader" --image "$img" "$tmp/board.log" > "$tmp/board.got"
cmp -s "$tmp/board.want" "$tmp/board.got" ||
  fail "the board's values are filled as: $(od -c "$tmp/board.got")"

# A broken placeholder stops the fill with status 2 and names the line.
broken() { # text message
  local rc=0
  printf "$1" > "$tmp/broken.log"
  "$fill" --loader "$loader" --image "$img" "$tmp/broken.log" > /dev/null 2> "$tmp/err" || rc=$?
  ((rc == 2)) && grep -qF "$2" "$tmp/err" ||
    fail "'$1': status $rc, expected 2 with \"$2\": $(cat "$tmp/err")"
}
broken 'first\r\n${loader_ends}\r\n' 'broken.log:2: no value is named "loader_ends"'
broken '\r\n\r\nx ${loader_end\r\n}' 'broken.log:3: a placeholder without its closing brace'
broken '${loader_end+}' 'a term is missing'
broken '${loader_end+1x}' '"1x" is not a number'
broken '${loader_end-mod99_start}' 'no value is named "mod99_start"'
broken '${loader_end:x}' 'the format is not a width'
broken '${loader_end:d05}' 'the format is not a width'

# Cases. A base with CR LF line ends but for its last line, a case of every form on it, one
# layered on that and a tail; what they compose to, filled.
printf 'one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nlast' > "$tmp/base.log"
printf 'end\r\n' > "$tmp/end.log"
cat > "$tmp/all.case" <<'CASE'
# every form
base base.log

=one
-two
+2 at ${loader_end}

-four
-...
-six
+4 to 6
CASE
cat > "$tmp/on.case" <<'CASE'
base all.case
tail end.log

=...
=three
+3

=last
+
CASE
"$fill" --loader "$loader" --image "$img" "$tmp/on.case" > "$tmp/on.got"
printf 'one\r\n2 at %x\r\nthree\r\n3\r\n4 to 6\r\nlast\r\n\r\nend\r\n' $((end)) > "$tmp/on.want"
cmp -s "$tmp/on.want" "$tmp/on.got" || fail "the cases compose as: $(od -c "$tmp/on.got")"
# A group that starts with "..." begins at the base's first line, one that ends with it runs to
# the base's end; --compose leaves the placeholders.
printf 'base base.log\n\n-...\n=three\n+${x}\n-...\n' > "$tmp/gaps.case"
"$fill" --compose "$tmp/gaps.case" > "$tmp/gaps.got"
printf 'three\r\n${x}\r\n' | cmp -s - "$tmp/gaps.got" ||
  fail "the gaps compose as: $(od -c "$tmp/gaps.got")"

# A broken case stops with status 2 and names its file and line.
broken_case() { # case-text message
  local rc=0
  printf "$1" > "$tmp/broken.case"
  "$fill" --compose "$tmp/broken.case" > /dev/null 2> "$tmp/err" || rc=$?
  ((rc == 2)) && grep -qF "$2" "$tmp/err" ||
    fail "'$1': status $rc, expected 2 with \"$2\": $(cat "$tmp/err")"
}
broken_case 'base base.log\n\n=two\n=four\n+x\n' \
  'broken.case:3: the 2 lines from "two" are not in'
broken_case 'base base.log\n\n=one\n+x\n\n-on\n' 'broken.case:6: the line "on" is not in'
printf 'a\r\nb\r\na\r\n' > "$tmp/twice.log"
broken_case 'base twice.log\n=a\n+x\n' 'broken.case:2: the line "a" stands 2 times in'
broken_case 'base base.log\n=one\n-...\n=one\n' 'broken.case:4: the line "one" is not in'
broken_case 'base base.log\n=two\n+x\n\n-two\n' 'broken.case:5: this change overlaps another'
broken_case 'base base.log\n+x\n' 'broken.case:2: a change needs a line of the base'
broken_case 'base base.log\n=one\r\n' 'broken.case:2: a carriage return'
broken_case 'base base.log\n one\n' 'broken.case:2: each line of a change begins with ='
broken_case '=one\n' 'broken.case:1: a case begins with "base FILE"'
broken_case 'base base.log\n=one\n-...\n+x\n-...\n' 'broken.case:5: two "..." with no line'
broken_case 'base broken.case\n' 'bases nested more than 8 deep'

((status == 0)) && echo "PASS: the placeholders of $img filled from its loader and image"
exit $status
