#!/usr/bin/env bash
# Window smoke test: starts the real kestrelux under Xvfb, waits for its window, selects the
# fixture target, opens a region's dump, takes screenshots and ends the program with its exit
# command. Needs xvfb-run, xdotool and ImageMagick's import.
#
# Usage: tests/smoke_gui.sh KESTRELUX FIXTURE [SCREENSHOT_DIR]
set -euo pipefail

if [ "${1:-}" != "--inner" ]; then
  if [ $# -lt 2 ]; then
    echo "usage: $0 KESTRELUX FIXTURE [SCREENSHOT_DIR]" >&2
    exit 2
  fi
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "smoke_gui: $tool is missing" >&2; exit 2; }
  done
  outdir=${3:-$(pwd)/smoke_gui}
  mkdir -p "$outdir"
  # Without a display: --help and --version work, a plain start says so in one line and fails.
  nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
  "${nodisplay[@]}" "$1" --version | grep -q '^kestrelux ' || { echo "smoke_gui: --version failed" >&2; exit 1; }
  "${nodisplay[@]}" "$1" --help | grep -q '^Usage: kestrelux' || { echo "smoke_gui: --help failed" >&2; exit 1; }
  if "${nodisplay[@]}" "$1" >/dev/null 2>"$outdir/nodisplay.txt"; then
    echo "smoke_gui: started without a display" >&2
    exit 1
  fi
  [ "$(wc -l <"$outdir/nodisplay.txt")" -eq 1 ] || { echo "smoke_gui: no-display message is not one line" >&2; exit 1; }
  exec timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" --inner "$1" "$2" "$outdir"
fi

app=$2
fixture=$3
outdir=$4
gui_name=smoke_gui
# shellcheck source=tests/gui_session.sh
source "$(dirname "$0")/gui_session.sh"

# The classic Japanese texts below are the program's when the locale asks for no English.
env -u LC_ALL -u LC_MESSAGES LANG=ja_JP.UTF-8 "$app" >"$outdir/kestrelux.log" 2>&1 &
app_pid=$!
wait_for 200 window_named '^Kestrelux$' || fail "no Kestrelux window within 20 s"
main_window=$(xdotool search --onlyvisible --name '^Kestrelux$' | head -n 1)
sleep 0.5
import -window root "$outdir/started.png"

coproc FIXTURE { exec "$fixture" --lifetime 60; }
fixture_pid=$FIXTURE_PID
read -r -t 10 ready <&"${FIXTURE[0]}" || fail "the fixture did not start"
case "$ready" in ready\ pid=*) ;; *) fail "the fixture said: $ready" ;; esac
target=${ready#ready pid=}
target=${target%% *}

# Process select; typing the fixture's id finds its row in the PID column.
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key p
wait_for 100 window_named 'プロセス選択' || fail "no process selection dialog"
dialog=$(xdotool search --onlyvisible --name 'プロセス選択' | head -n 1)
xdotool windowfocus --sync "$dialog"
xdotool type --delay 50 "$target"
sleep 0.3
import -window root "$outdir/process_select.png"
xdotool key Return
dialog_gone() { ! xdotool search --onlyvisible --name 'プロセス選択' | grep -q .; }
wait_for 50 dialog_gone || fail "the process selection dialog did not close"
sleep 0.5

# Open the group node (the root's first child) by its expand button, click its first region
# (the fixture's read-write area), then pick a byte of the dump.
xdotool mousemove --window "$main_window" 32 77 click 1
sleep 0.4
xdotool mousemove --window "$main_window" 150 95 click 1
sleep 0.6
xdotool mousemove --window "$main_window" 120 170 click 1
sleep 0.6
import -window root "$outdir/dump.png"
# The address column's blue (50, 50, 255) in the first dump row means a dump is shown.
blue=$(import -window root -depth 8 -crop 120x40+0+160 txt:- |
  awk -F'[(),]' 'NR > 1 && $5 > 200 && $3 < 120 && $4 < 120 { n++ } END { print n + 0 }')
[ "${blue:-0}" -gt 0 ] || fail "no dump row drawn after the region click"

# Search: the View menu, then one to the right is the Search menu, whose first item opens the
# dialog. Type a hexadecimal pattern of the dump's bytes 4 and 5, tick HEX (Shift+Tab to the radio
# buttons, Right to HEX) and press Enter: the hits show in orange (220, 150, 0).
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+v
sleep 0.3
xdotool key Right
sleep 0.3
xdotool key s
wait_for 100 window_named '^検索$' || fail "no search dialog"
search=$(xdotool search --onlyvisible --name '^検索$' | head -n 1)
xdotool windowfocus --sync "$search"
# The read-write pattern is i * 7 + 3: bytes 4 and 5 are 1F 26, typed big-endian.
xdotool type --delay 50 "261F"
xdotool key shift+Tab
sleep 0.2
xdotool key Right
sleep 0.3
import -window root "$outdir/search_dialog.png"
xdotool key Return
search_gone() { ! xdotool search --onlyvisible --name '^検索$' | grep -q .; }
wait_for 50 search_gone || fail "the search dialog did not close"
sleep 0.5
import -window root "$outdir/search_hit.png"
orange=$(import -window root -depth 8 txt:- |
  awk -F'[(),]' 'NR > 1 && $3 > 200 && $3 < 240 && $4 > 130 && $4 < 170 && $5 < 30 { n++ } END { print n + 0 }')
[ "${orange:-0}" -gt 0 ] || fail "no search hit drawn in orange"
# F3 looks further down; the view moves and the hits stay orange.
xdotool windowfocus --sync "$main_window"
xdotool key F3
sleep 0.5
import -window root "$outdir/search_again.png"

# The exit command closes the window; the program must end by itself with status 0.
xdotool windowfocus --sync "$main_window"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key x
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_for 100 ended || fail "kestrelux did not end after its exit command"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "kestrelux ended with status $status"
echo "smoke_gui: ok, screenshots in $outdir"
