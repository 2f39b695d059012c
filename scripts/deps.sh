#!/usr/bin/env bash
# Installs the Debian packages a command needs, when any is missing, without recommended
# packages. As root it runs apt-get itself; otherwise it prints the exact command and fails.
# usage: deps.sh [run|check] [BUILD]
#   run    what `make run` needs: the cross compiler, the C library, QEMU, and what the image
#          tool is built and linked with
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
[[ $set_name == check ]] || exit 0

# The firmware test boots the SABRE Lite's U-Boot from Debian's armhf package u-boot-imx. It
# is downloaded and unpacked into the build tree, not installed: apt-get runs on a package
# state of its own there (lists, cache, an empty status file, armhf as the only architecture)
# with this machine's package sources and keys, so the machine's own configuration does not
# change. apt checks the index's signature and the package's hash as for any install.
uboot_dir=$build/deps/u-boot
uboot=$uboot_dir/mx6qsabrelite/u-boot-dtb.imx
[[ -f $uboot ]] && exit 0

mkdir -p "$build/deps"
work=$(mktemp -d "$build/deps/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/deb"
: > "$work/status"
# As root apt downloads as its own user, which must be able to write there.
if [[ $(id -u) -eq 0 ]] && id _apt > /dev/null 2>&1; then
  chown _apt "$work/deb"
fi
apt=(apt-get -q -o "Dir::State::Lists=$work/lists" -o "Dir::State::status=$work/status"
  -o "Dir::Cache=$work/cache" -o APT::Architecture=armhf -o APT::Architectures=armhf
  -o Acquire::AllowInsecureRepositories=false -o APT::Get::AllowUnauthenticated=false)
echo "fetching U-Boot for the SABRE Lite (Debian package u-boot-imx, armhf) into $uboot_dir"
"${apt[@]}" update > "$work/update.log" 2>&1 ||
  { cat "$work/update.log" >&2; echo "deps.sh: cannot read the armhf package lists" >&2; exit 1; }
(cd "$work/deb" && "${apt[@]}" download u-boot-imx) ||
  { echo "deps.sh: cannot download u-boot-imx (armhf)" >&2; exit 1; }
deb=("$work"/deb/u-boot-imx_*_armhf.deb)
dpkg-deb -x "${deb[0]}" "$work/unpacked"
found=$work/unpacked/usr/lib/u-boot/mx6qsabrelite/u-boot-dtb.imx
[[ -f $found ]] || { echo "deps.sh: ${deb[0]##*/} has no mx6qsabrelite/u-boot-dtb.imx" >&2; exit 1; }
mkdir -p "$uboot_dir/mx6qsabrelite"
dpkg-deb -f "${deb[0]}" Version > "$uboot_dir/version"
mv "$found" "$uboot"
echo "U-Boot $(cat "$uboot_dir/version"): $uboot"
