#!/usr/bin/env bash
# Program-file speed, side by side with the common tools, in one hyperfine run.
#   bench/files/run.sh [BIN_DIR]      (default: build/bin)
# Generates an S-record file with 32 MiB of data with srec_cat, then times
#   Endiflip in out 4        vs  srec_cat in -byte-swap 4 -o out  vs  cp in out
#   romwrite-dump in         vs  srec_cat in -o out -binary       vs  objcopy -I srec -O binary in out
# Results (markdown and JSON) land in $BENCH_OUT (default: build-bench-files/).
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN_DIR=$(realpath "${1:-build/bin}")
OUT=$(realpath -m "${BENCH_OUT:-build-bench-files}")
MIB=${BENCH_MIB:-32}
mkdir -p "$OUT"
for tool in hyperfine srec_cat objcopy; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
for prog in Endiflip romwrite-dump; do
  [ -x "$BIN_DIR/$prog" ] || { echo "$BIN_DIR/$prog is missing: build it first" >&2; exit 1; }
done

IN=$OUT/in.s19
if [ ! -f "$IN" ] || [ "$(cat "$OUT/in.mib" 2>/dev/null)" != "$MIB" ]; then
  echo "Generating $MIB MiB of data as S-records..."
  head -c $((MIB * 1024 * 1024)) /dev/urandom > "$OUT/data.bin"
  srec_cat "$OUT/data.bin" -binary -o "$IN"
  echo "$MIB" > "$OUT/in.mib"
  rm -f "$OUT/data.bin"
fi
ls -l "$IN"

# Every command reads the same file from the page cache.
hyperfine --warmup 2 --min-runs 10 \
  --export-markdown "$OUT/endiflip.md" --export-json "$OUT/endiflip.json" \
  -n "Endiflip in out 4" "'$BIN_DIR/Endiflip' '$IN' '$OUT/out.s19' 4" \
  -n "srec_cat in -byte-swap 4 -o out" "srec_cat '$IN' -byte-swap 4 -o '$OUT/out-srec.s19'" \
  -n "cp in out" "cp '$IN' '$OUT/out-cp.s19'"

hyperfine --warmup 2 --min-runs 10 \
  --export-markdown "$OUT/dump.md" --export-json "$OUT/dump.json" \
  -n "romwrite-dump in" "'$BIN_DIR/romwrite-dump' '$IN'" \
  -n "srec_cat in -o out -binary" "srec_cat '$IN' -o '$OUT/out.bin' -binary" \
  -n "objcopy -I srec -O binary in out" "objcopy -I srec -O binary '$IN' '$OUT/out-objcopy.bin'"

# Medians and ratios.
python3 - "$OUT" <<'PY'
import json, sys, os
out = sys.argv[1]
for name, base in (("endiflip", "Endiflip in out 4"), ("dump", "romwrite-dump in")):
    data = json.load(open(os.path.join(out, name + ".json")))["results"]
    med = {r["command"]: r["median"] for r in data}
    print(f"\n{name}: medians")
    for cmd, m in med.items():
        print(f"  {m * 1000:9.1f} ms  {cmd}  ({med[cmd] / med[base]:.2f}x {base})")
PY
