# Helpers of the multi-CPU boot scripts (smp-boot.sh, virt-boot.sh), sourced by them. They
# expect: $nm and $loader (the loader's ELF file), $work (a scratch folder) with QEMU's monitor
# output in $work/monitor.txt and its input on file descriptor 3.

# A 32-bit value as 4 little-endian bytes.
le32() {
  local v=$(($1))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) \
    $((v >> 16 & 255)) $((v >> 24 & 255)))"
}

# The value of a symbol of the loader, in decimal.
symbol() {
  local s
  s=$("$nm" "$loader" | awk -v n="$1" '$3 == n { print $1 }')
  [[ -n $s ]] || { echo "$0: no symbol $1 in $loader" >&2; exit 2; }
  echo $((16#$s))
}

# N words from ADDR in physical memory, through the monitor, as "0x........ " each.
read_words() {
  : > "$work/monitor.txt"
  echo "xp /$2wx $(printf '0x%x' "$1")" >&3
  for ((t = 0; t < 50; t++)); do
    [[ $(tr -d '\r' < "$work/monitor.txt" | grep -c '^[0-9a-f]*: 0x') -ge $((($2 + 3) / 4)) ]] && break
    sleep 0.1
  done
  tr -d '\r' < "$work/monitor.txt" | awk '/^[0-9a-f]*: 0x/ { for (i = 2; i <= NF; i++) printf "%s ", $i }'
}

# Every CPU's state into $work/cpus.txt, one line each: CPU number, R15, PSR (0 where the
# monitor did not say). $1: the number of CPUs.
read_cpus() {
  : > "$work/monitor.txt"
  echo 'info registers -a' >&3
  for ((t = 0; t < 50; t++)); do
    [[ $(grep -c '^PSR=' "$work/monitor.txt") -ge $1 ]] && break
    sleep 0.1
  done
  tr -d '\r' < "$work/monitor.txt" | awk -v n="$1" '
    /^CPU#/ { cpu = substr($1, 5) }
    /R15=/ { for (i = 1; i <= NF; i++) if ($i ~ /^R15=/) pc[cpu] = "0x" substr($i, 5) }
    /^PSR=/ { psr[cpu] = "0x" substr($1, 5, 8) }
    END { for (c = 0; c < n; c++) print c, (c in pc ? pc[c] : 0), (c in psr ? psr[c] : 0) }' \
    > "$work/cpus.txt"
}

# QEMU's debugger interface on $work/gdb.in and $work/gdb.out (-gdb pipe:$work/gdb), opened
# as file descriptors 4 (to QEMU) and 5 (from it). Connecting stops every CPU.
gdb_put() {
  local p=$1 sum=0 i c
  for ((i = 0; i < ${#p}; i++)); do
    printf -v c '%d' "'${p:i:1}"
    sum=$(((sum + c) & 255))
  done
  printf '$%s#%02x' "$p" "$sum" >&4
}

# The reply to the last packet, into `reply`; 1 when none came within 5 s. A stop reply
# (T...) answers '?' (gdb_get stop); at any other time it is one QEMU sent unasked (it does
# after the guest's power-off has paused it), and is passed over.
gdb_get() {
  local r= in= c
  reply=
  while IFS= read -r -N 1 -t 5 -u 5 c; do
    case $in$c in
      '$') in=1 r= ;;
      1'#')
        IFS= read -r -N 2 -t 1 -u 5 c || true
        printf '+' >&4
        in=
        [[ $r == T* && ${1:-} != stop ]] && continue
        reply=$r
        return 0
        ;;
      1*) r+=$c ;;
    esac
  done
  return 1
}

# The debugger's number of the system register NAME (as QEMU's target description calls it),
# in decimal; empty when the description has none.
register_number() {
  local xml= offset=0
  gdb_put '?' && gdb_get stop || return 0
  while :; do
    gdb_put "qXfer:features:read:system-registers.xml:$(printf '%x' $offset),ffb"
    gdb_get || return 0
    xml+=${reply:1}
    offset=$((offset + ${#reply} - 1))
    [[ $reply == m* ]] || break
  done
  grep -o "<reg name=\"$1\"[^>]*regnum=\"[0-9]*\"" <<< "$xml" | sed 's/.*regnum="\([0-9]*\)"/\1/'
}

# Register number $2 of CPU $1 (from 0), in decimal; empty when the debugger does not give it.
register_value() {
  gdb_put "Hg$(printf '%x' $(($1 + 1)))" && gdb_get || return 0
  gdb_put "p$(printf '%x' "$2")" && gdb_get || return 0
  [[ ${#reply} == 8 ]] || return 0
  echo $((16#${reply:6:2}${reply:4:2}${reply:2:2}${reply:0:2}))
}
