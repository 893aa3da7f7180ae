# QEMU's boards for scripts/qemu-demo and bench/qemu (sourced, not run):
#   qemu_board BOARD             sets qemu, machine, mib (flash MiB), base (flash address),
#                                setup (the .crv in the program folder); 1 if unknown
#   qemu_start FLASH_FILE LOG    starts it halted, GDB stub on 127.0.0.1:$port; sets
#                                port and qemu_pid; 1 (with QEMU's messages) if it did not start
#   qemu_stop                    ends the QEMU qemu_start started, by its process id
qemu_boards="musicpal|vexpress-a9|malta-be|malta-le|virtex-ml507"

qemu_board() {
  case "$1" in
    musicpal)     qemu=qemu-system-arm    machine=musicpal     mib=8  base=0xFE000000 ;;
    vexpress-a9)  qemu=qemu-system-arm    machine=vexpress-a9  mib=64 base=0x40000000 ;;
    malta-be)     qemu=qemu-system-mips   machine=malta        mib=4  base=0xBE000000 ;;
    malta-le)     qemu=qemu-system-mipsel machine=malta        mib=4  base=0xBE000000 ;;
    virtex-ml507) qemu=qemu-system-ppc    machine=virtex-ml507 mib=16 base=0xFC000000 ;;
    *) return 1 ;;
  esac
  setup="qemu-$1.crv"
}

qemu_listening() {  # is 127.0.0.1:$1 listening? (/proc/net/tcp: local address, state 0A)
  local hex
  hex=$(printf '0100007F:%04X' "$1")
  grep -q " $hex 00000000:0000 0A " /proc/net/tcp
}

qemu_pid=""
qemu_stop() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  qemu_pid=""
}

qemu_start() {
  local flash=$1 log=$2 attempt
  # A free port: try a few, as another program may take one between our look and QEMU's.
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    qemu_listening "$port" && continue
    "$qemu" -M "$machine" -S -nodefaults -display none -monitor none -serial none \
      -audiodev none,id=snd0 -gdb "tcp:127.0.0.1:$port" \
      -drive "if=pflash,format=raw,file=$flash" </dev/null >"$log" 2>&1 &
    qemu_pid=$!
    for _ in $(seq 100); do
      qemu_listening "$port" && return 0
      kill -0 "$qemu_pid" 2>/dev/null || break
      sleep 0.05
    done
    qemu_stop
  done
  echo "QEMU did not start; its messages:" >&2
  cat "$log" >&2
  return 1
}
