#!/usr/bin/env bash
# Installs the Debian packages a command needs, when any is missing, without recommended
# packages. As root it runs apt-get itself; otherwise it prints the exact command and fails.
# usage: deps.sh [run|check] [BUILD]
#   run    what `make run` needs: the cross compiler, the C library, QEMU, what the image
#          tool is built and linked with, and the boards' device trees (each board file's
#          `dtb`) from Debian's armhf kernel package, fetched into BUILD/deps/dtb
#   check  (the default) that, what the tests need, and the SABRE Lite's U-Boot for the
#          firmware test, fetched into BUILD/deps/u-boot (BUILD: build)
set -euo pipefail

set_name=${1:-check}
build=${2:-build}

run_packages=(
  cmake make g++                       # host build: the image tool
  libmd-dev libelf-dev                 # image tool: MD5 digests, ELF reading
  gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi   # board build
  libstdc++-arm-none-eabi-dev libnewlib-dev   # its C++ headers, and the folder they are found in
  qemu-system-arm                      # the emulated board
)
check_packages=(
  g++-multilib                         # host tests and bootsim, 32-bit like the board
  lib32asan8 lib32ubsan1 libasan8 libubsan1   # the sanitized host build: 32-bit tests, native tools
  googletest                           # host tests, built from /usr/src/googletest
  file                                 # names the image format in tests
  clang libclang-rt-14-dev             # fuzz build: libFuzzer and the sanitizers, i386 and x86_64
  chromium libxml2-utils               # bootsim's memory map: rendered headless, checked by xmllint
  device-tree-compiler libfdt-dev      # device tree reader tests: trees written by dtc, libfdt the reference
)
case $set_name in
  run) packages=("${run_packages[@]}") ;;
  check) packages=("${run_packages[@]}" "${check_packages[@]}") ;;
  *) echo "usage: deps.sh [run|check] [BUILD]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  cmd="apt-get install -y --no-install-recommends ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages; run as root:" >&2
    echo "  apt-get update && $cmd" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  $cmd
fi
# Files from Debian's armhf packages are downloaded and unpacked into the build tree, not
# installed: apt-get runs on a package state of its own there (lists, cache, an empty status
# file, armhf as the only architecture) with this machine's package sources and keys, so the
# machine's own configuration does not change. apt checks the index's signature and the
# package's hash as for any install.
work=
cleanup() { [[ -z $work ]] || rm -rf "$work"; }
trap cleanup EXIT
apt_opts=()
armhf_state() {
  [[ -z $work ]] || return 0
  mkdir -p "$build/deps"
  work=$(mktemp -d "$build/deps/fetch.XXXXXX")
  chmod 755 "$work"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/deb"
  : > "$work/status"
  # As root apt downloads as its own user, which must be able to write there.
  if [[ $(id -u) -eq 0 ]] && id _apt > /dev/null 2>&1; then
    chown _apt "$work/deb"
  fi
  apt_opts=(-o "Dir::State::Lists=$work/lists" -o "Dir::State::status=$work/status"
    -o "Dir::Cache=$work/cache" -o APT::Architecture=armhf -o APT::Architectures=armhf
    -o Acquire::AllowInsecureRepositories=false -o APT::Get::AllowUnauthenticated=false)
  apt-get -q "${apt_opts[@]}" update > "$work/update.log" 2>&1 ||
    { cat "$work/update.log" >&2; echo "deps.sh: cannot read the armhf package lists" >&2; exit 1; }
}
# Downloads the armhf package $1 and unpacks it into $work/unpacked/$1; prints the .deb's path.
armhf_unpack() {
  (cd "$work/deb" && apt-get -q "${apt_opts[@]}" download "$1" > /dev/null) ||
    { echo "deps.sh: cannot download $1 (armhf)" >&2; exit 1; }
  local deb=("$work"/deb/"$1"_*_armhf.deb)
  mkdir -p "$work/unpacked"
  dpkg-deb -x "${deb[0]}" "$work/unpacked/$1"
  echo "${deb[0]}"
}

# Every board boots with its real device tree as the firmware hands it over (`make run`, the
# boot tests), and the device tree reader's tests read them: the trees the board files name
# (`dtb`), from Debian's armhf kernel package (the one its metapackage linux-image-armmp
# depends on; 43 MB).
dtb_dir=$build/deps/dtb
boards_dir=$(dirname "$0")/../boards
mapfile -t dtbs < <(awk '$1 == "dtb" { sub(/\.dtb$/, "", $2); print $2 }' "$boards_dir"/*.board | sort -u)
[[ ${#dtbs[@]} -gt 0 ]] || { echo "deps.sh: no board file in $boards_dir names a dtb" >&2; exit 1; }
have=1
for t in "${dtbs[@]}"; do [[ -f $dtb_dir/$t.dtb ]] || have=0; done
if [[ $have == 0 ]]; then
  armhf_state
  depends=$(apt-cache "${apt_opts[@]}" depends linux-image-armmp) ||
    { echo "deps.sh: no package linux-image-armmp (armhf)" >&2; exit 1; }
  kernel=$(sed -n 's/^ *Depends: \(linux-image-[^ ]*-armmp\)$/\1/p' <<< "$depends" | sort -V |
    tail -n 1)
  [[ -n $kernel ]] || { echo "deps.sh: no kernel package behind linux-image-armmp (armhf)" >&2; exit 1; }
  echo "fetching the boards' device trees (Debian package $kernel, armhf) into $dtb_dir"
  deb=$(armhf_unpack "$kernel")
  mkdir -p "$dtb_dir"
  for t in "${dtbs[@]}"; do
    found=$(find "$work/unpacked/$kernel/usr/lib" -name "$t.dtb" -print -quit)
    [[ -n $found ]] || { echo "deps.sh: ${deb##*/} has no $t.dtb" >&2; exit 1; }
    mv "$found" "$dtb_dir/$t.dtb"
  done
  dpkg-deb -f "$deb" Package Version > "$dtb_dir/version"
  echo "device trees of $kernel: $dtb_dir"
fi

[[ $set_name == check ]] || exit 0

# The firmware test boots the SABRE Lite's U-Boot from Debian's armhf package u-boot-imx.
uboot_dir=$build/deps/u-boot
uboot=$uboot_dir/mx6qsabrelite/u-boot-dtb.imx
if [[ ! -f $uboot ]]; then
  armhf_state
  echo "fetching U-Boot for the SABRE Lite (Debian package u-boot-imx, armhf) into $uboot_dir"
  deb=$(armhf_unpack u-boot-imx)
  found=$work/unpacked/u-boot-imx/usr/lib/u-boot/mx6qsabrelite/u-boot-dtb.imx
  [[ -f $found ]] || { echo "deps.sh: ${deb##*/} has no mx6qsabrelite/u-boot-dtb.imx" >&2; exit 1; }
  mkdir -p "$uboot_dir/mx6qsabrelite"
  dpkg-deb -f "$deb" Version > "$uboot_dir/version"
  mv "$found" "$uboot"
  echo "U-Boot $(cat "$uboot_dir/version"): $uboot"
fi
