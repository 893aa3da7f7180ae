#!/bin/sh
# romwrite-cli on the simulated demo board, run by hand (never a test):
#   bench/cli/run.sh [build folder]          (default: build)
# 1. program --erase + verify of a 1 MiB image at time scale 1 (the chip and CPU
#    take their real time): wall time against the time the simulator's driver
#    runs kept the target busy (TREMLETS_TIME_REPORT).
# 2. the same at time scale 0: host CPU time of romwrite-cli and of the probe
#    host (the probe channel's other end, with the simulator in it).
# 3. program --erase --skip-unchanged of the same image again against a full
#    program --erase (hyperfine).
set -eu
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/clibench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A 1 MiB image of random data inside the 2 MiB demo flash, from 0x100000.
head -c 1048576 /dev/urandom >"$work/random.bin"
srec_cat "$work/random.bin" -binary -offset 0x100000 -o "$work/image.s19" -motorola -line-length=78
printf '[Burnmate]\nCommMethod=USB\nCommPortId=48\n' >"$work/burnmate.ini"
for scale in 0 1; do
    sed '/^\[Timing\]/a TimeScale='"$scale" "$bin/boards/demo.ini" >"$work/demo-$scale.ini"
done
cli() { # scale, then the command line
    scale=$1; shift
    TREMLETS_BOARD="$work/demo-$scale.ini" TREMLETS_STATE="$work/flash" \
        "$bin/romwrite-cli" --settings "$work/burnmate.ini" --config "$bin/demo.crv" "$@"
}
report() { # the last line of the time report: simulated and driver-busy seconds
    tail -n 1 "$TREMLETS_TIME_REPORT" | sed 's/[a-z_]*=//g' | awk '{ printf "%.3f %.3f", $1 / 1e9, $2 / 1e9 }'
}

echo "== 1. program --erase + verify, 1 MiB, time scale 1"
export TREMLETS_TIME_REPORT="$work/times"
total_wall=0; total_busy=0
for step in "program --erase" "verify"; do
    : >"$TREMLETS_TIME_REPORT"
    start=$(date +%s.%N)
    cli 1 $step "$work/image.s19" | tail -n 1
    end=$(date +%s.%N)
    set -- $(report)
    wall=$(echo "$end - $start" | bc)
    printf '%-16s wall %8.3f s  simulated %8.3f s  target busy %8.3f s  wall/busy %.3f\n' \
        "$step" "$wall" "$1" "$2" "$(echo "$wall / $2" | bc -l)"
    total_wall=$(echo "$total_wall + $wall" | bc); total_busy=$(echo "$total_busy + $2" | bc)
done
printf '%-16s wall %8.3f s  target busy %8.3f s  wall/busy %.3f\n' both "$total_wall" "$total_busy" \
    "$(echo "$total_wall / $total_busy" | bc -l)"

echo "== 2. the same at time scale 0: host CPU time (perf stat task-clock) per process"
# A program folder of its own whose romwrite-probe-host is a wrapper that counts
# the real host (the simulator runs in it); the whole tree's count minus the
# host's is romwrite-cli's. The probe channel (a socket pair) costs system
# time on both sides: perf's user/system split shows it.
mkdir "$work/bin"
cp "$bin/romwrite-cli" "$bin/libtremlets.so" "$bin/cpu.ini" "$bin/flash.ini" "$bin/demo.crv" "$bin"/*.mcs "$work/bin/"
printf '#!/bin/sh\nexec perf stat -x, -e task-clock,user_time,system_time -o "%s/perf-host" -- "%s/romwrite-probe-host" "$@"\n' \
    "$work" "$bin" >"$work/bin/romwrite-probe-host"
chmod +x "$work/bin/romwrite-probe-host"
for step in "program --erase" "verify"; do
    : >"$TREMLETS_TIME_REPORT"
    TREMLETS_BOARD="$work/demo-0.ini" TREMLETS_STATE="$work/flash" \
        perf stat -x, -e task-clock,user_time,system_time -o "$work/perf-all" -- \
        "$work/bin/romwrite-cli" --settings "$work/burnmate.ini" --config "$bin/demo.crv" $step "$work/image.s19" \
        | tail -n 1
    set -- $(report)
    ms() { awk -F, -v e="$2" '$3 ~ e { v = $1; if (e != "task-clock") v /= 1e6; printf "%.0f", v }' "$1"; }
    all=$(ms "$work/perf-all" task-clock); host=$(ms "$work/perf-host" task-clock)
    printf '%-16s whole %5s ms = romwrite-cli %5s ms (user %s, sys %s) + probe host %5s ms (user %s, sys %s); simulated %s s, target busy %s s\n' \
        "$step" "$all" "$((all - host))" \
        "$(( $(ms "$work/perf-all" user_time) - $(ms "$work/perf-host" user_time) ))" \
        "$(( $(ms "$work/perf-all" system_time) - $(ms "$work/perf-host" system_time) ))" \
        "$host" "$(ms "$work/perf-host" user_time)" "$(ms "$work/perf-host" system_time)" "$1" "$2"
done
unset TREMLETS_TIME_REPORT

echo "== 3. program --erase --skip-unchanged of the same image again vs program --erase"
for scale in 1 0; do
    c="TREMLETS_BOARD=$work/demo-$scale.ini TREMLETS_STATE=$work/flash $bin/romwrite-cli --settings $work/burnmate.ini --config $bin/demo.crv"
    echo "-- time scale $scale"
    hyperfine --runs 3 --style basic \
        "$c program --erase $work/image.s19" \
        "$c program --erase --skip-unchanged $work/image.s19"
done
