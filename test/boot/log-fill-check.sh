#!/usr/bin/env bash
# The filler of the expected logs' placeholders (log_fill.cc) on the image of a boot: its values
# against the loader's symbols as nm reads them and the module table as the image tool shows
# it, the forms of a placeholder, and the errors a broken expected log gets.
# usage: log-fill-check.sh FILL MKBOOTIMAGE LOADER IMAGE
set -euo pipefail
fill=$1 tool=$2 loader=$3 img=$4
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
expect loader_end "$(symbol _end)"
expect loader_size "$(symbol _end) - 0x81000000"
expect cpu_boot_start "$(symbol cpu_bootup_code_start)"
expect cpu_boot_end "$(symbol cpu_bootup_code_end)"
expect mod_header "0x81000000 + $header"
((${#offsets[@]} == 5)) || fail "the image tool shows ${#offsets[@]} modules, not the demo's 5"
for i in "${!offsets[@]}"; do
  expect "$(printf 'mod%02d_start' "$i")" "0x81000000 + ${offsets[$i]}"
done

# Each form, carriage returns and a dollar sign without a brace kept.
printf 'a ${loader_end} b ${loader_end-1:9}|\r\nc ${mod01_start+0x10000000} $ {x} $x\r\n' \
  > "$tmp/forms.log"
end=$(value loader_end) mod01=$(value mod01_start)
printf 'a %x b %9x|\r\nc %x $ {x} $x\r\n' $((end)) $((end - 1)) $((mod01 + 0x10000000)) \
  > "$tmp/forms.want"
"$fill" --loader "$loader" --image "$img" "$tmp/forms.log" > "$tmp/forms.got"
cmp -s "$tmp/forms.want" "$tmp/forms.got" || fail "the forms are filled as: $(od -c "$tmp/forms.got")"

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
broken '${loader_end+}' 'the offset is not a number'
broken '${loader_end:x}' 'the width is not a number'

((status == 0)) && echo "PASS: the placeholders of $img filled from its loader and image"
exit $status
