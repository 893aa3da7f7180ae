#!/usr/bin/env bash
# The real Romwrite window driven as a person drives it: a virtual X display
# with a window manager, real key presses (xdotool, through the XTEST
# extension) with the program's own event loop running between them, on the
# simulated demo board. What counts is what the board's flash and the written
# files hold afterwards; the program runs unattended (ROMWRITE_MESSAGES=stderr),
# so its message boxes and its message log come out on stderr, where the
# script reads what was said. Files are dragged onto the window from a drag
# source of our own (romwrite-drag-source) with the mouse button held down.
#
#   drive-window.sh PROGRAM_FOLDER DRAG_SOURCE     (KEEP=1 keeps the work folder)
set -euo pipefail

BIN=$(cd "${1:?program folder (build/bin)}" && pwd)
DRAG_SOURCE=${2:?the drag source program (build/tests/romwrite-drag-source)}
unset QT_QPA_PLATFORM  # everything here is shown on the virtual display
for tool in Xvfb openbox xdotool srec_cat; do
  command -v "$tool" >/dev/null || { echo "drive-window: $tool is not installed (scripts/setup installs it)"; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/romwrite-window.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

PASSED=0
FAILED=0
LOG=$WORK/romwrite.stderr
fail() { echo "FAIL: $*"; FAILED=$((FAILED + 1)); }
pass() { echo "ok: $*"; PASSED=$((PASSED + 1)); }

# ---- A program folder of our own: the shipped files, a fresh settings file
# naming the demo setup, the demo board without its real chip times.
APP=$WORK/bin
mkdir -p "$APP" "$WORK/state"
for f in "$BIN"/*.ini "$BIN"/*.mcs "$BIN"/demo.crv "$BIN"/demo.s19; do
  [ "$(basename "$f")" = burnmate.ini ] || cp "$f" "$APP/"
done
for f in Romwrite romwrite-probe-host libtremlets.so; do
  ln "$BIN/$f" "$APP/$f" 2>/dev/null || cp "$BIN/$f" "$APP/$f"
done
printf '[Burnmate]\nConfigurationFile=demo.crv\n' >"$APP/burnmate.ini"
sed 's/^\[Timing\]$/[Timing]\nTimeScale=0/' "$BIN/boards/demo.ini" >"$WORK/demo-fast.ini"
cp "$BIN/demo.s19" "$WORK/demo.s19"
srec_cat "$WORK/demo.s19" -o "$WORK/demo.bin" -binary
IMAGE_BYTES=$(stat -c %s "$WORK/demo.bin")

# ---- Display, window manager, program.
exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$WORK/display")
openbox >"$WORK/openbox.log" 2>&1 &
PIDS+=($!)
sleep 0.5

export XDG_RUNTIME_DIR="$WORK/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
(
  export ROMWRITE_MESSAGES=stderr TREMLETS_STATE="$WORK/state" TREMLETS_BOARD="$WORK/demo-fast.ini"
  exec "$APP/Romwrite" 2>"$LOG"
) &
ROMWRITE=$!
PIDS+=($ROMWRITE)

# ---- How a person acts and looks.
# Waits until a visible window's title matches (an extended regular expression).
wait_window() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && { sleep 0.3; return 0; }
    kill -0 "$ROMWRITE" 2>/dev/null || { echo "Romwrite ended"; return 1; }
    sleep 0.1
  done
  echo "no window \"$1\""
  return 1
}
wait_gone() {
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "window \"$1\" did not close"
  return 1
}
# Key presses with a pause between them, as typed.
key() { xdotool key --delay 120 "$@"; sleep 0.2; }
typed() { xdotool type --delay 60 "$1"; sleep 0.2; }
# Replaces what the focused field holds with the text, typed key by key.
retype() { key ctrl+a; typed "$1"; }
# Waits for a line on stderr (a message box text or a log line); fixed string.
wait_said() {
  for _ in $(seq "${2:-150}"); do
    grep -qF -- "$1" "$LOG" && return 0
    sleep 0.1
  done
  echo "never said: $1"
  return 1
}
# How many message boxes said it (log lines left out).
said_count() { grep -F -- "$1" "$LOG" | grep -vc '^log:' || true; }
# Closes the dialog; the window then stops the target and closes the
# connection, which saves the board's flash to its state file.
close_dialog() {
  key Escape
  wait_gone "$1"
  sleep 1
}
# Drags FILE from a new drag source window (placed at the screen's lower right,
# clear of Romwrite's windows) to the screen point X Y: press, move in steps,
# rest over the target, release. Prints what the source was told ("dropped:
# copy" when the target took the file).
drag_file() {
  local file=$1 x=$2 y=$3 out=$WORK/drag.out
  : >"$out"
  "$DRAG_SOURCE" "$file" >"$out" 2>>"$WORK/drag.stderr" &
  local source=$!
  wait_window "^Drag source$" || return 1
  local wid
  wid=$(xdotool search --onlyvisible --name "^Drag source$" | head -1)
  xdotool windowmove --sync "$wid" 900 900
  sleep 0.3
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  local fx=$((X + WIDTH / 2)) fy=$((Y + HEIGHT / 2))
  xdotool mousemove "$fx" "$fy"; sleep 0.2
  xdotool mousedown 1; sleep 0.2
  for i in $(seq 1 12); do
    xdotool mousemove $((fx + (x - fx) * i / 12)) $((fy + (y - fy) * i / 12)); sleep 0.05
  done
  sleep 0.3; xdotool mousemove $((x + 2)) "$y"; sleep 0.3
  xdotool mouseup 1
  # (The source stays a while after the drop: the target reads the file's
  # name from it. It ends by itself.)
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
  cat "$out"
}
# The middle of the visible window whose title matches.
window_point() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name "$1" | head -1)")"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
flash_file() { ls "$WORK"/state/demo-*.bin 2>/dev/null | head -1; }
# COUNT bytes of flash from OFFSET as hex.
flash_hex() { od -An -tx1 -v -j "$1" -N "$2" "$(flash_file)" | tr -d ' \n'; }
repeat_hex() { printf "%0.s$1" $(seq "$2"); }

wait_window "^Corvane Flash Memory Programmer" || { cat "$LOG"; exit 1; }

# ---- 1. Program at a start address typed into the dialog, erase ticked.
key alt+p
wait_window "^Program Flash$"
retype "$WORK/demo.s19"
key Tab Tab                   # reads the file; Browse; the start field
retype 0x10000
key Tab space Return          # tick erase, Program
if wait_said "Program: Program/Verify Complete"; then
  close_dialog "^Program Flash$"
  if cmp -s "$WORK/demo.bin" <(tail -c +$((0x10000 + 1)) "$(flash_file)" | head -c "$IMAGE_BYTES"); then
    pass "a start address typed into Program puts the file there"
  else
    fail "the flash at 0x10000 does not hold demo.s19"
  fi
  [ "$(flash_hex 0 16)" = "$(repeat_hex ff 16)" ] && pass "the file's own address was left alone" ||
    fail "the file also went to its own address 0"
else
  fail "Program did not complete"; close_dialog "^Program Flash$"
fi

# ---- 2. Upload a range typed into the dialog.
key alt+u
wait_window "^Upload Flash to .s19 File$"
retype "$WORK/upload.s19"
key Tab Tab                   # Browse, the start field
retype 0x10000
key Tab
retype 0x100FF
key Return
if wait_said "Upload Flash: Upload Complete"; then
  close_dialog "^Upload Flash"
  srec_cat "$WORK/upload.s19" -offset -0x10000 -o "$WORK/upload.bin" -binary 2>/dev/null
  if cmp -s "$WORK/upload.bin" <(head -c 256 "$WORK/demo.bin"); then
    pass "a range typed into Upload is the range uploaded"
  else
    fail "upload.s19 does not hold 0x10000-0x100FF"
  fi
else
  fail "Upload did not complete"; close_dialog "^Upload Flash"
fi

# ---- 3. Fill a typed value over a typed range.
key alt+i
wait_window "^Fill Flash$"
retype 0xA5
key Tab Tab                   # the size stays 8 bits; the From field
retype 0x30000
key Tab
retype 0x300FF
key Return
if wait_said "Fill: Fill Complete"; then
  close_dialog "^Fill Flash$"
  [ "$(flash_hex $((0x30000)) 256)" = "$(repeat_hex a5 256)" ] && [ "$(flash_hex $((0x30100)) 1)" = ff ] &&
    [ "$(flash_hex $((0x2FFFF)) 1)" = ff ] && pass "Fill writes the typed value over the typed range" ||
    fail "the flash at 0x30000 does not hold the fill"
else
  fail "Fill did not complete"; close_dialog "^Fill Flash$"
fi

# ---- 4. An address that is not a number: said once, nothing starts.
before=$(md5sum <"$(flash_file)")
key alt+u
wait_window "^Upload Flash to .s19 File$"
retype "$WORK/never.s19"
key Tab Tab
retype xyz
key Tab
retype 0x100FF
key Return
wait_said "xyz is not a valid number. Entry Ignored" || true
sleep 1
close_dialog "^Upload Flash"
[ "$(said_count "xyz is not a valid number. Entry Ignored")" = 1 ] && [ ! -e "$WORK/never.s19" ] &&
  pass "Upload from an address that is not a number does not start" || fail "Upload went ahead from xyz"

key alt+i
wait_window "^Fill Flash$"
retype 0x00
key Tab Tab
retype qq
key Tab
retype 0x10010
key Return
wait_said "qq is not a valid number. Entry Ignored" || true
sleep 1
close_dialog "^Fill Flash$"
[ "$(md5sum <"$(flash_file)")" = "$before" ] && ! grep -q "Fill: " <(grep -v "Fill: Fill Complete" "$LOG") &&
  pass "Fill from an address that is not a number writes nothing" || fail "Fill went ahead from qq"

# ---- 5. Program with erase ticked, the file gone after it was read: one
# message naming it, nothing erased.
cp "$WORK/demo.s19" "$WORK/gone.s19"
key alt+p
wait_window "^Program Flash$"
retype "$WORK/gone.s19"
key Tab Tab                   # read while it is there
rm "$WORK/gone.s19"
retype 0x10000
key Tab space Return
wait_said "Unable to Open $WORK/gone.s19: No such file or directory" || true
sleep 1
close_dialog "^Program Flash$"
[ "$(said_count "gone.s19")" = 1 ] && [ "$(said_count "Error")" = 0 ] && ! grep -q "Error reading file" "$LOG" &&
  pass "a vanished file is one message" || { fail "a vanished file is not one message:"; grep -F gone.s19 "$LOG"; }
[ "$(md5sum <"$(flash_file)")" = "$before" ] && pass "nothing is erased when the file cannot be read" ||
  fail "the flash changed although the file was gone"

# ---- 6. Chip erase by Enter asks first (unattended: answered Cancel).
key alt+e
wait_window "^Erase$"
key Return
wait_said "[Cancel]" || true
sleep 1
close_dialog "^Erase$"
[ "$(md5sum <"$(flash_file)")" = "$before" ] && pass "Enter in Erase does not erase the chip unasked" ||
  fail "the chip was erased without a question"

# ---- 7. Files dragged in. Onto the main window (the middle of its Program
# tab, which takes no drops of its own): Program opens with the file. Onto the open Program
# dialog: the dropped file replaces the dialog's. Each is programmed at a
# typed start and looked for there.
srec_cat -generate 0 0x100 -repeat-string "Dragged in. " -o "$WORK/small.s19" 2>/dev/null
srec_cat "$WORK/small.s19" -o "$WORK/small.bin" -binary 2>/dev/null
# The dialog given the keyboard again (the press on the drag source took it),
# then the start typed, erase ticked, Program.
program_at() {
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name "^Program Flash$" | head -1)"
  sleep 0.3
  key Tab Tab
  retype "$1"
  key Tab space Return
}
read -r tx ty < <(window_point "^Corvane Flash Memory Programmer")
said=$(drag_file "$WORK/demo.s19" "$tx" "$ty") || true
if [ "$said" = "dropped: copy" ] && wait_window "^Program Flash$"; then
  program_at 0x50000
  if wait_said "Program/Verify Complete — $WORK/demo.s19, 0x00050000"; then
    close_dialog "^Program Flash$"
    cmp -s "$WORK/demo.bin" <(tail -c +$((0x50000 + 1)) "$(flash_file)" | head -c "$IMAGE_BYTES") &&
      pass "a file dragged onto the main window is programmed where typed" ||
      fail "the flash at 0x50000 does not hold the dragged demo.s19"
  else
    fail "the file dragged onto the main window was not programmed at 0x50000"; close_dialog "^Program Flash$"
  fi
else
  fail "the main window did not take the dragged file ($said)"
fi

key alt+p
wait_window "^Program Flash$"
read -r tx ty < <(window_point "^Program Flash$")
said=$(drag_file "$WORK/small.s19" "$tx" "$ty") || true
if [ "$said" = "dropped: copy" ]; then
  program_at 0x60000
  if wait_said "Program/Verify Complete — $WORK/small.s19, 0x00060000"; then
    close_dialog "^Program Flash$"
    [ "$(flash_hex $((0x60000)) 256)" = "$(od -An -tx1 -v "$WORK/small.bin" | tr -d ' \n')" ] &&
      pass "a file dragged onto the Program dialog is the one programmed" ||
      fail "the flash at 0x60000 does not hold the dragged small.s19"
  else
    fail "the file dragged onto the Program dialog was not programmed at 0x60000"; close_dialog "^Program Flash$"
  fi
else
  fail "the Program dialog did not take the dragged file ($said)"; close_dialog "^Program Flash$"
fi

kill "$ROMWRITE" 2>/dev/null || true
echo "--- Romwrite said:"
cat "$LOG"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
