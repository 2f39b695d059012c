#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, when any is missing.
# As root it runs apt-get itself; otherwise it prints the exact command and fails.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib          # host build, 32-bit like the board
  googletest libgtest-dev              # host tests, built from /usr/src/googletest
  gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi   # board build
  qemu-system-arm                      # the emulated board
  libmd-dev libelf-dev                 # image tool: MD5 digests, ELF reading
  file                                 # names the image format in tests
  clang libclang-rt-14-dev             # fuzz build: libFuzzer and the sanitizers, i386 and x86_64
  chromium libxml2-utils               # bootsim's memory map: rendered headless, checked by xmllint
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

cmd="apt-get install -y ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages; run as root:" >&2
  echo "  apt-get update && $cmd" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
$cmd
