#!/usr/bin/env bash
# Boots an image with a real firmware in front: Debian's U-Boot for the SABRE Lite on QEMU's
# sabrelite (an i.MX6 Quad or DualLite, four or two Cortex-A9; U-Boot leaves CPUs 1 and up
# off), with the board's RAM (--mem: 1 GiB from 0x10000000 as on the real board). U-Boot starts
# behind its boot ROM header, the image lies 8 MiB below the loader's link address (--link),
# and this script types on U-Boot's console (UART2): a key to stop the autoboot, then
# `bootz ADDR - ${fdtcontroladdr}`, which reads the image's zImage header and enters it in SVC
# mode with the MMU and caches off and U-Boot's device tree in r2. The image's own console is
# UART1.
#
# Alignment checking: U-Boot runs with SCTLR.A off, and its bootz path makes unaligned accesses
# of its own (with A set before bootz it stops in a data abort), so A can only be set once it
# has jumped. QEMU's debugger interface stops the CPU at the image's first instruction; the
# first program align.S then sets A and enters the image there, r0 to r3 as U-Boot left them.
# An exception after that, a loader fault included, is reported by U-Boot's handlers on UART2.
#
# How a run ends: the demo kernel asks PSCI to power off, which U-Boot does not answer: the
# request ends, seconds later, in U-Boot's exception handler ("undefined instruction") and a
# reset. The test ends on the kernel's last line instead and stops QEMU.
#
# With --tftp U-Boot fetches the image itself, as on a board without the image on its storage:
# QEMU's network (`-nic user`) serves PREFIX.tftp/demo.img at 10.0.2.2, U-Boot gets an address
# of its own (setenv ethaddr, ipaddr, serverip), loads the image with `tftpboot` to its own
# load address on these boards, 32 MiB above the RAM base (--ram-base; 0x12000000 on the SABRE
# Lite), and enters it there with `bootz`; the loader, entered above its link address, moves
# itself down.
#
# usage: uboot-boot.sh --uboot U-BOOT.imx --align ALIGN.bin --out PREFIX --cpus N --mem SIZE
#          --ram-base ADDR --link ADDR [--timeout SECONDS]
#          (--tool MKBOOTIMAGE --loader ELF --manifest FILE --check CHECKER [--tftp]
#           | --fault IMAGE)
# The first form packs PREFIX.img from the manifest, boots it to the kernel's last line
# "kernel: power off", checks U-Boot's line about the image's zImage header and then the
# loader's log with CHECKER (boot_report_check). --fault boots IMAGE and passes when U-Boot
# reports a data abort. Logs kept: PREFIX.uart1.log (UART1), PREFIX.uart2.log (U-Boot's
# console), PREFIX.qemu.log (QEMU's errors), PREFIX.dtb (the device tree U-Boot handed over,
# read through the debugger at the image's first instruction, which the checker compares with
# what the root task received).
set -euo pipefail
uboot= align= out= timeout=60 tool= loader= manifest= check= fault= tftp= cpus= mem= ram_base=
link=
while [[ $# -gt 0 ]]; do
  case $1 in
    --uboot) uboot=$2; shift 2 ;;
    --align) align=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --loader) loader=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --check) check=$2; shift 2 ;;
    --fault) fault=$2; shift 2 ;;
    --tftp) tftp=1; shift ;;
    --cpus) cpus=$2; shift 2 ;;
    --mem) mem=$2; shift 2 ;;
    --ram-base) ram_base=$2; shift 2 ;;
    --link) link=$2; shift 2 ;;
    *) echo "uboot-boot.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n $uboot && -n $align && -n $out && -n $cpus && -n $mem && -n $ram_base && -n $link ]] &&
  { [[ -n $fault ]] ||
  [[ -n $tool && -n $loader && -n $manifest && -n $check ]]; } ||
  { echo "uboot-boot.sh: missing arguments" >&2; exit 2; }
[[ -f $uboot ]] || {
  echo "FAIL: no U-Boot at $uboot; \`bash scripts/deps.sh check\` (run by make check) fetches" \
    "it from Debian's armhf package u-boot-imx into the build tree" >&2
  exit 1
}

hex() { printf '0x%x' $(($1)); }
# Where the image lies and U-Boot enters it: below the loader's link address, clear of what the
# loader places behind it; or where TFTP loads it. The first program lies 1 MiB below the link
# address, in RAM that U-Boot knows and nothing else uses before the image runs.
image_addr=$(hex "$link - 0x800000")
[[ -z $tftp ]] || image_addr=$(hex "$ram_base + 0x2000000")
align_addr=$(hex "$link - 0x100000")
uart1=$out.uart1.log uart2=$out.uart2.log

if [[ -z $fault ]]; then
  [[ -x $tool && -x $check ]] || { echo "uboot-boot.sh: build the host first" >&2; exit 2; }
  SOURCE_DATE_EPOCH=0 "$tool" build -o "$out.img" --loader "$loader" "$manifest"
  image=$out.img
else
  image=$fault
fi

rm -f "$uart1" "$uart2" "$out".{gdb,uart2}.{in,out}
mkfifo "$out.gdb.in" "$out.gdb.out" "$out.uart2.in" "$out.uart2.out"
: > "$uart2"
qemu_pid= drain_pid=
cleanup() {
  [[ -z $drain_pid ]] || kill "$drain_pid" 2> /dev/null || true
  [[ -z $qemu_pid ]] || kill "$qemu_pid" 2> /dev/null || true
  rm -f "$out".{gdb,uart2}.{in,out}
}
trap cleanup EXIT
# The image either in RAM from the start or behind QEMU's TFTP server.
if [[ -n $tftp ]]; then
  rm -rf "$out.tftp"
  mkdir -p "$out.tftp"
  cp "$image" "$out.tftp/demo.img"
  image_args=(-nic "user,tftp=$out.tftp,model=imx.enet")
else
  image_args=(-device "loader,file=$image,addr=$image_addr,force-raw=on")
fi
qemu-system-arm -M sabrelite -smp "$cpus" -m "$mem" -display none -monitor none -no-reboot \
  -serial "file:$uart1" -serial "pipe:$out.uart2" -gdb "pipe:$out.gdb" \
  -device "loader,file=$uboot,addr=0x177FF400" -device loader,addr=0x17800000,cpu-num=0 \
  -device "loader,file=$align,addr=$align_addr,force-raw=on" "${image_args[@]}" \
  2> "$out.qemu.log" &
qemu_pid=$!
# Read and write ends that never block on opening, whether QEMU has opened its ends yet or not.
exec {to_uboot}<> "$out.uart2.in" {from_uboot}<> "$out.uart2.out"
exec {to_gdb}<> "$out.gdb.in" {from_gdb}<> "$out.gdb.out"
deadline=$((SECONDS + timeout))

fail() {
  echo "FAIL: $1" >&2
  local f
  for f in "$uart2" "$uart1" "$out.qemu.log"; do
    [[ -s $f ]] || continue
    echo "the end of $f:" >&2
    tail -n 12 "$f" | tr -d '\r' | sed 's/^/  | /' >&2
  done
  exit 1
}
alive() { kill -0 "$qemu_pid" 2> /dev/null; }

# U-Boot's console, a byte at a time into the log, until one of the texts has come: `matched`.
matched=
uboot_wait() {
  local c seen=
  while ((SECONDS < deadline)); do
    if IFS= read -r -N 1 -t 1 -u "$from_uboot" c; then
      printf '%s' "$c" >> "$uart2"
      seen+=$c
      ((${#seen} < 256)) || seen=${seen: -128}
      local t
      for t in "$@"; do
        [[ $seen == *"$t" ]] && { matched=$t; return 0; }
      done
    elif ! alive; then
      fail "QEMU ended while waiting for U-Boot's \"$1\""
    fi
  done
  fail "no \"$1\" from U-Boot within ${timeout}s"
}
uboot_type() { printf '%s' "$1" >&"$to_uboot"; }

# QEMU's debugger interface: a packet out, a reply in (`reply`).
gdb_put() {
  local p=$1 sum=0 i c
  for ((i = 0; i < ${#p}; i++)); do
    printf -v c '%d' "'${p:i:1}"
    sum=$(((sum + c) & 255))
  done
  printf '$%s#%02x' "$p" "$sum" >&"$to_gdb"
}
reply=
gdb_get() {
  local r= in= c
  while ((SECONDS < deadline)); do
    if IFS= read -r -N 1 -t 1 -u "$from_gdb" c; then
      case $in$c in
        '$') in=1 r= ;;
        1'#') IFS= read -r -N 2 -t 1 -u "$from_gdb" c || true
          printf '+' >&"$to_gdb"
          reply=$r
          return 0 ;;
        1*) r+=$c ;;
      esac
    elif ! alive; then
      fail "QEMU ended while the debugger waited for $1"
    fi
  done
  fail "no $1 within ${timeout}s"
}
gdb_expect() {
  gdb_put "$1"
  gdb_get "the reply to \"$1\""
  [[ $reply == "$2"* ]] || fail "the debugger's \"$1\" was answered \"$reply\", not \"$2\""
}
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24)); }

# Connecting stops the board. A breakpoint on the image's first instruction, and on; the
# register writes later need the target description read first.
gdb_expect '?' T
gdb_expect 'qXfer:features:read:target.xml:0,ffb' l
gdb_expect "Z0,${image_addr#0x},4" OK
gdb_put c

uboot_wait "Hit any key to stop autoboot"
uboot_type ' '
uboot_wait '=> '
if [[ -n $tftp ]]; then
  for cmd in "setenv ethaddr 52:54:00:12:34:56" "setenv ipaddr 10.0.2.15" \
    "setenv serverip 10.0.2.2"; do
    uboot_type "$cmd"$'\r'
    uboot_wait '=> '
  done
  uboot_type "tftpboot $image_addr demo.img"$'\r'
  size=$(stat -c %s "$image")
  uboot_wait "Bytes transferred = $size " 'TFTP error' 'Retry count exceeded'
  [[ $matched == "Bytes transferred = $size " ]] ||
    fail "U-Boot did not fetch the $size bytes of demo.img: \"$matched\""
  uboot_wait '=> '
fi
uboot_type "bootz $image_addr - \${fdtcontroladdr}"$'\r'
uboot_wait 'Starting kernel ...'

# U-Boot has jumped: the first program sets SCTLR.A and enters the image (r12 its address).
gdb_get "the stop at the image's first instruction"
[[ $reply == T05* ]] || fail "the board stopped with \"$reply\", not at the breakpoint"
gdb_expect "z0,${image_addr#0x},4" OK
# The device tree U-Boot hands over in r2, as it placed it, read out for the checker.
be_hex() { local h=$1; echo $((16#${h:6:2}${h:4:2}${h:2:2}${h:0:2})); }
read_mem() { # ADDR SIZE: the bytes, in packets of at most 1 KiB, appended to PREFIX.dtb
  local at=$1 left=$2 n
  while ((left > 0)); do
    n=$((left < 0x400 ? left : 0x400))
    gdb_put "m$(printf %x $at),$(printf %x $n)"
    gdb_get "the memory at $(hex $at)"
    [[ ${#reply} -eq $((2 * n)) ]] || fail "the debugger read \"$reply\" at $(hex $at)"
    printf '%b' "$(sed 's/../\\x&/g' <<< "$reply")" >> "$out.dtb"
    at=$((at + n)) left=$((left - n))
  done
}
tree_args=()
if [[ -z $fault ]]; then
  gdb_put p2
  gdb_get "r2"
  r2=$(be_hex "$reply")
  : > "$out.dtb"
  read_mem "$r2" 8
  [[ $(od -A n -t x1 -N 4 "$out.dtb" | tr -d ' \n') == d00dfeed ]] ||
    fail "U-Boot's r2 $(hex $r2) points at no device tree"
  size=$((16#$(od -A n -t x1 -j 4 -N 4 "$out.dtb" | tr -d ' \n')))
  : > "$out.dtb"
  read_mem "$r2" "$size"
  tree_args=(--dtb "$out.dtb" --dtb-at "$(hex $r2)")
  # The RAM U-Boot found, as it wrote it into the tree's memory node (one cell each here).
  reg=($(fdtget -t x "$out.dtb" /memory reg 2> /dev/null)) || fail "U-Boot's tree has no /memory"
  tree_args+=(--dtb-ram "0x${reg[0]}:0x${reg[1]}")
  if model=$(fdtget -t s "$out.dtb" / model 2> /dev/null); then
    tree_args+=(--dtb-model "$model")
  fi
fi
gdb_expect "Pc=$(le32 $image_addr)" OK
gdb_expect "Pf=$(le32 $align_addr)" OK
gdb_expect D OK
# From here on U-Boot's console only reports exceptions: into the log as it comes.
cat <&"$from_uboot" >> "$uart2" &
drain_pid=$!

if [[ -n $fault ]]; then
  while ((SECONDS < deadline)) && alive; do
    grep -q 'data abort' "$uart2" && { echo "PASS: the unaligned load stopped in a data abort"; exit 0; }
    grep -q 'undefined instruction' "$uart2" &&
      fail "the unaligned load did not fault: alignment checking is off"
    sleep 0.1
  done
  fail "no data abort within ${timeout}s"
fi

# The loader and the kernel on UART1, to the kernel's last line; an exception, or the loader's
# fatal path (which would wait for a key), ends the wait at once.
while ! grep -q $'^kernel: power off\r$' "$uart1" 2> /dev/null; do
  ((SECONDS < deadline)) || fail "no \"kernel: power off\" on UART1 within ${timeout}s"
  alive || fail "QEMU ended before the kernel's last line"
  grep -q -e 'data abort' -e 'prefetch abort' -e 'undefined instruction' "$uart2" &&
    fail "an exception before the kernel's last line"
  grep -q 'Key press reboots' "$uart1" 2> /dev/null && fail "the loader stopped on a fatal error"
  sleep 0.1
done

# U-Boot read the image's zImage header: its load address, the loader's link address, and its
# end at 0x2C.
end=$(od -A n -t x4 -j 44 -N 4 "$image")
want="Kernel image @ $image_addr [ $(hex "$link") - 0x${end# } ]"
grep -qF "$want" "$uart2" || fail "U-Boot did not print \"$want\""
# U-Boot enters in SVC mode; the CPU is the loader's board's.
"$check" --log "$uart1" --manifest "$manifest" --loader "$loader" --image "$image" \
  --entered svc "${tree_args[@]}" || fail "the report check failed (log: $uart1)"
echo "PASS: $uart1"
