#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on a generated
# sample: a small raw disk image with scattered data is converted by the
# console converter into a growable QCOW2 version 3 image, which qemu-img then
# checks and compares with the sample, and whose allocation it prints.
# Usage: run-main.sh [output keyword, default ft_qcow2_v3]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bash "$top/scripts/build.sh"

keyword=${1:-ft_qcow2_v3}
case "$keyword" in
  ft_raw) ext=img fmt=raw ;;
  ft_raw_kvm) ext=raw fmt=raw ;;
  ft_vhd_*) ext=vhd fmt=vpc ;;
  ft_vhdx_*) ext=vhdx fmt=vhdx ;;
  ft_qcow2|ft_qcow2_v3) ext=qcow2 fmt=qcow2 ;;
  ft_vdi_*) ext=vdi fmt=vdi ;;
  ft_vmdk_*) ext=vmdk fmt=vmdk ;;
  *) echo "unknown output keyword: $keyword" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/dux-main-XXXXXX")
trap 'rm -rf "$work"' EXIT
export DUX_LOG_DIR="$work/logs"

# 64 MiB with data at a few scattered places and zeros between them.
qemu-img create -q -f raw "$work/sample.img" 64M
for spot in "0xab 0 64k" "0x11 1049088 4096" "0xcd 20M 1M" "0x5a 40M 128k" "0x77 67043328 65536"; do
  set -- $spot
  qemu-io -f raw -c "write -q -P $1 $2 $3" "$work/sample.img" >/dev/null
done

"$build/bin/Dux_ConverterConsole" convert in_file_name="$work/sample.img" \
  out_file_name="$work/sample.$ext" out_file_type="$keyword"
echo
if [ "$fmt" != raw ] && [ "$fmt" != vpc ]; then
  qemu-img check -f "$fmt" "$work/sample.$ext"
fi
opts="driver=$fmt,file.filename=$work/sample.$ext"
[ "$fmt" = vpc ] && opts="driver=vpc,force_size_calc=current_size,file.filename=$work/sample.$ext"
qemu-img compare --image-opts "driver=raw,file.filename=$work/sample.img" "$opts"
qemu-img map --image-opts "$opts"
printf 'sample %s bytes, %s %s bytes on disk\n' "$(stat -c %s "$work/sample.img")" "$keyword" \
  "$(du -B1 "$work/sample.$ext" | cut -f1)"
