#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Idempotent and quiet: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build tools
  cmake ninja-build g++ clang libclang-rt-14-dev ccache pkg-config
  # test tools
  libgtest-dev libgmock-dev googletest xvfb xauth binutils
  # libraries
  libwxgtk3.2-dev libx11-dev libboost-all-dev libtinyxml-dev zlib1g-dev libminizip-dev
  nlohmann-json3-dev libxerces-c-dev libasio-dev libcpprest-dev gsoap libgsoap-dev
  libssl-dev libssh2-1-dev libext2fs-dev libhivex-dev
  # databases over ODBC
  unixodbc unixodbc-dev libsqliteodbc
  # real peers used by tests
  qemu-utils qemu-block-extra openssh-server curl srecord zip unzip crudini fdisk dosfstools libxml2-utils
  libhivex-bin
  golang-go golang-github-vmware-govmomi-dev python3-pyvmomi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
