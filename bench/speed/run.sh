#!/bin/sh
# Programming speed against the chips' own busy time, run by hand (never a test):
#   bench/speed/run.sh [build folder] [sizes in KiB, default "64 1024"] [boards, default "demo mpc860 ppc440gp"]
# For each board and size: a random image 1 MiB into the flash (whole sectors there), the
# board at [Timing] TimeScale=1 (the chip and the target CPU take their real time), fresh
# romwrite-cli processes, medians of 3 runs of
#   program --erase, program (flash erased first), verify,
#   program --skip-unchanged (nothing changed), the same with one byte changed.
# The ratio is wall time over the chips' typical busy time (erase of the sectors the image
# covers plus one program time per bus unit); the breakdown from the simulator's time report
# (TREMLETS_TIME_REPORT): driver time beyond the chip (target busy - chip), host idle (the
# simulated time the target waited for the host after start-up), start-up (wall - simulated).
set -eu
build=$(cd "${1:-build}" && pwd)
sizes=${2:-"64 1024"}
boards=${3:-"demo mpc860 ppc440gp"}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/speedbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '[Burnmate]\nCommMethod=USB\nCommPortId=48\n' >"$work/burnmate.ini"
export TREMLETS_TIME_REPORT="$work/times"
cli() {
    TREMLETS_BOARD="$work/board.ini" TREMLETS_STATE="$work/flash" \
        "$bin/romwrite-cli" --settings "$work/burnmate.ini" --config "$setup" "$@" >"$work/out" 2>&1 ||
        { cat "$work/out"; exit 1; }
}
# One timed run: wall seconds, then the report's simulated and driver-busy seconds.
timed() {
    : >"$TREMLETS_TIME_REPORT"
    start=$(date +%s.%N)
    cli "$@"
    end=$(date +%s.%N)
    tail -n 1 "$TREMLETS_TIME_REPORT" | sed 's/[a-z_]*=//g' |
        awk -v w="$(echo "$end - $start" | bc)" '{ printf "%.4f %.4f %.4f\n", w, $1 / 1e9, $2 / 1e9 }'
}
median() { sort -n | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'; }
row() { # label, chip seconds, prepare command (run before each timed run), the command
    label=$1 chip=$2 prep=$3; shift 3
    : >"$work/runs"
    for i in 1 2 3; do
        [ -z "$prep" ] || eval "$prep"
        timed "$@" >>"$work/runs"
    done
    set -- $(sort -n "$work/runs" | sed -n 2p)  # the median run by wall time
    awk -v l="$label" -v c="$chip" -v w="$1" -v s="$2" -v b="$3" 'BEGIN {
        beyond = c > 0 ? b - c : b; idle = s - b; start = w - s
        printf "%-34s wall %7.3f s", l, w
        if (c > 0) printf "  chip %7.3f s  ratio %5.2fx", c, w / c; else printf "  %28s", ""
        printf "  | driver beyond chip %6.3f s  host idle %6.3f s  start-up %6.3f s\n", beyond, idle, start }'
}
for board in $boards; do
    # Each board: its setup, flash base, bus width in bytes, the size and number of the sector
    # 1 MiB into the flash, and the chips' typical times (program per bus unit, erase per sector).
    case $board in
    demo) title="the demo board (ARM920T, one x16 AMD chip)"; setup=$bin/demo.crv
        base=0; unit=2; sector=65536; first=20; program_us=11; erase_ms=700 ;;
    mpc860) title="the MPC860 board (two x16 AMD chips on 32 bits)"; setup=$here/mpc860.crv
        base=$((0xFFC00000)); unit=4; sector=131072; first=12; program_us=11; erase_ms=700 ;;
    ppc440gp) title="the PPC440GP board (one x16 Intel C3)"; setup=$here/ppc440gp.crv
        base=$((0xFFC00000)); unit=2; sector=65536; first=24; program_us=12; erase_ms=800 ;;
    *) echo "unknown board $board" >&2; exit 3 ;;
    esac
    sed '/^\[Timing\]/a TimeScale=1' "$bin/boards/$board.ini" >"$work/board.ini"
    rm -rf "$work/flash"  # the state folder: each board starts from its own erased flash
    for kib in $sizes; do
        bytes=$((kib * 1024))
        head -c "$bytes" /dev/urandom >"$work/random.bin"
        srec_cat "$work/random.bin" -binary -offset $((base + 0x100000)) -o "$work/image.s19" -motorola -line-length=78
        cp "$work/random.bin" "$work/changed.bin"
        printf '\x5A' | dd of="$work/changed.bin" bs=1 seek=$((bytes / 2)) conv=notrunc 2>/dev/null
        srec_cat "$work/changed.bin" -binary -offset $((base + 0x100000)) -o "$work/changed.s19" -motorola -line-length=78
        sectors=$(( (bytes + sector - 1) / sector ))
        chip_erase=$(echo "$sectors * $erase_ms / 1000" | bc -l)
        chip_program=$(echo "$bytes / $unit * $program_us / 1000000" | bc -l)
        last=$((first + sectors - 1))
        erase="cli erase --sectors $first-$last"
        echo "== $kib KiB on $title, TimeScale=1, medians of 3"
        row "program --erase" "$(echo "$chip_erase + $chip_program" | bc -l)" "$erase" program --erase "$work/image.s19"
        row "program (erased)" "$chip_program" "$erase" program "$work/image.s19"
        row "verify" 0 "" verify "$work/image.s19"
        row "skip-unchanged (unchanged)" 0 "" program --erase --skip-unchanged "$work/image.s19"
        rewritten=$((bytes < sector ? bytes : sector))  # the changed sector's share of the image
        row "skip-unchanged (one byte changed)" "$(echo "$erase_ms / 1000 + $rewritten / $unit * $program_us / 1000000" | bc -l)" \
            "cli program --erase $work/image.s19" program --erase --skip-unchanged "$work/changed.s19"
    done
done
