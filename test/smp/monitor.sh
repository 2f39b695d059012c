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
