#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Idempotent and quiet: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build tools
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev lld ccache pkg-config
  # test tools
  libgtest-dev libgmock-dev googletest xvfb xauth binutils
  # libraries
  libwxgtk3.2-dev libx11-dev libboost-all-dev libtinyxml-dev zlib1g-dev libminizip-dev
  nlohmann-json3-dev libxerces-c-dev libasio-dev libcpprest-dev gsoap libgsoap-dev
  libssl-dev libssh2-1-dev libext2fs-dev libhivex-dev
  # databases over ODBC
  unixodbc unixodbc-dev libsqliteodbc sqlite3
  # real peers used by tests
  qemu-utils qemu-block-extra openssh-server curl srecord zip unzip crudini fdisk dosfstools libxml2-utils
  libhivex-bin wpasupplicant openssl python3-intelhex
  golang-go golang-github-vmware-govmomi-dev python3-pyvmomi
)

# The storage emulator comes from npm: Debian's npm (with its nodejs) when no npm is present.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Azurite (the storage emulator of the Azure tests), pinned, into the build
# tree (<build>/peers/azurite); its tests skip, saying so, when it is missing.
azurite_version=3.34.0
top=$(cd "$(dirname "$0")/.." && pwd)
azurite_dir=${BUILD_DIR:-$top/build}/peers/azurite
if ! grep -qs "\"version\": \"$azurite_version\"" "$azurite_dir/node_modules/azurite/package.json"; then
  echo "installing: azurite@$azurite_version (npm) into $azurite_dir"
  mkdir -p "$azurite_dir"
  npm install --prefix "$azurite_dir" --no-audit --no-fund --loglevel=error --no-save \
      "azurite@$azurite_version" >/dev/null ||
    echo "warning: azurite@$azurite_version could not be installed; the storage tests will skip" >&2
fi
