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

# One query for the whole list (one a package took a second).
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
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
# It is installed once per user and version, under ${XDG_CACHE_HOME:-~/.cache}/field-tools
# (TOOLS_PEER_CACHE for another folder), and every build folder links to that
# install: npm took 16 to 54 s to lay out its 294 packages again in each fresh
# build folder. Without a home or cache folder it goes into the build tree itself.
azurite_version=3.34.0
top=$(cd "$(dirname "$0")/.." && pwd)
azurite_dir=${BUILD_DIR:-$top/build}/peers/azurite
has_azurite() { grep -qs "\"version\": \"$azurite_version\"" "$1/node_modules/azurite/package.json"; }
npm_install() {
  npm install --prefix "$1" --no-audit --no-fund --loglevel=error --no-save "azurite@$azurite_version" >/dev/null
}
if ! has_azurite "$azurite_dir"; then
  cache_root=${TOOLS_PEER_CACHE:-${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}}
  shared=${cache_root:+$cache_root/field-tools/azurite-$azurite_version}
  if [ -n "$shared" ] && ! has_azurite "$shared" && mkdir -p "$(dirname "$shared")" 2>/dev/null; then
    echo "installing: azurite@$azurite_version (npm) into $shared"
    # Laid out beside its place and moved there whole, so that a build beside
    # this one never links to a half-made install; of two at once, one stays.
    staging=$(mktemp -d "$shared.XXXXXX")
    if npm_install "$staging"; then
      mv -T "$staging" "$shared" 2>/dev/null || rm -rf "$staging"
    else
      rm -rf "$staging"
    fi
  fi
  mkdir -p "$(dirname "$azurite_dir")"
  if [ -n "$shared" ] && has_azurite "$shared"; then
    rm -rf "$azurite_dir"
    ln -sfn "$shared" "$azurite_dir"
  else
    echo "installing: azurite@$azurite_version (npm) into $azurite_dir"
    rm -rf "$azurite_dir"
    mkdir -p "$azurite_dir"
    npm_install "$azurite_dir" ||
      echo "warning: azurite@$azurite_version could not be installed; the storage tests will skip" >&2
  fi
fi
