#!/usr/bin/env bash
# A 64 KiB program through romwrite-cli and the GDB-remote probe library on each of
# QEMU's boards, run by hand (never a test):
#   bench/qemu/run.sh [build folder] [runs]      (defaults: build, 3)
# Per board and run: a fresh erased flash file and QEMU, 64 KiB of random data
# programmed at the flash's start without erase (the flash is blank) and, into the
# next 64 KiB, with --erase; romwrite-cli's own seconds (--json: set-up apart), the
# wall time of the process, the RSP packets the library sent (its packet log) and
# a byte-for-byte check of QEMU's flash file against the data.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/qemubench.XXXXXX")
. "$root/scripts/qemu-board.sh"
trap 'qemu_stop; rm -rf "$work"' EXIT

printf '[Burnmate]\n' >"$work/burnmate.ini"
field() { # the result line's field $2 from romwrite-cli --json output $1
  tail -n 1 "$1" | sed -n "s/.*\"$2\":\([0-9.]*\).*/\1/p"
}

printf '%-13s %-14s %9s %9s %9s %9s %8s\n' board step "wall s" "cli s" "set-up s" "KiB/s" packets
for board in musicpal vexpress-a9 malta-be malta-le virtex-ml507; do
  qemu_board "$board"
  command -v "$qemu" >/dev/null || { echo "$board: $qemu is not installed"; continue; }
  for run in $(seq "$runs"); do
    head -c $((mib << 20)) /dev/zero | tr '\0' '\377' >"$work/flash.bin"
    qemu_start "$work/flash.bin" "$work/qemu.log"
    for step in program program--erase; do
      offset=0; erase=()
      if [ "$step" = program--erase ]; then offset=65536; erase=(--erase); fi
      head -c 65536 /dev/urandom >"$work/data.bin"
      srec_cat "$work/data.bin" -binary -o "$work/data.s19" -motorola -line-length=78
      : >"$work/trace"
      start=$(date +%s.%N)
      ROMWRITE_GDB_TRACE="$work/trace" "$bin/romwrite-cli" --json --settings "$work/burnmate.ini" \
        --config "$bin/$setup" --gdb "127.0.0.1:$port" --gdb-server qemu \
        program "${erase[@]}" --start "$(printf '0x%X' $((base + offset)))" "$work/data.s19" </dev/null >"$work/out" 2>&1 || true
      end=$(date +%s.%N)
      wall=$(echo "$end - $start" | bc)
      secs=$(field "$work/out" seconds); setup_secs=$(field "$work/out" setup_seconds)
      packets=$(grep -c '^send ' "$work/trace" || true)
      check=ok
      # the flash file holds the data where --start put it (the board's file starts at its base)
      cmp -s -n 65536 -i "$offset:0" "$work/flash.bin" "$work/data.bin" || check="FLASH FILE DIFFERS: $(tail -n 1 "$work/out")"
      printf '%-13s %-14s %9.2f %9.2f %9.2f %9.1f %8s %s\n' "$board" "$step" "$wall" "${secs:-0}" "${setup_secs:-0}" \
        "$(echo "64 / (${secs:-0} - ${setup_secs:-0} + 0.000001)" | bc -l)" "$packets" "$check"
    done
    qemu_stop
  done
done
