#!/usr/bin/env bash
# The real kestrelux under Xvfb speaks the locale's language: English for LANG=en_US.UTF-8, the
# classic Japanese for ja_JP.UTF-8 and for no locale at all. The Network menu is opened by its Alt
# letter (the same in both) and its first item opens the connect dialog, whose title is the
# language's; a screenshot of each is kept. Needs xvfb-run, xdotool and ImageMagick's import.
#
# Usage: tests/language_gui.sh KESTRELUX [SCREENSHOT_DIR]
set -euo pipefail

if [ "${1:-}" != "--inner" ]; then
  if [ $# -lt 1 ]; then
    echo "usage: $0 KESTRELUX [SCREENSHOT_DIR]" >&2
    exit 2
  fi
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "language_gui: $tool is missing" >&2; exit 2; }
  done
  outdir=${2:-$(pwd)/language_gui}
  mkdir -p "$outdir"
  # -noreset: the server resets when its last client leaves, and a program started in that
  # moment, between two runs, finds no display.
  exec timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" --inner "$1" "$outdir"
fi

app=$2
outdir=$3
gui_name=language_gui
# shellcheck source=tests/gui_session.sh
source "$(dirname "$0")/gui_session.sh"

# run NAME LANG-VALUE-OR-EMPTY CONNECT-TITLE
run() {
  local name=$1 lang=$2 title=$3
  local environment=(env -u LC_ALL -u LC_MESSAGES -u LANG)
  [ -n "$lang" ] && environment+=("LANG=$lang")
  "${environment[@]}" "$app" >"$outdir/$name.log" 2>&1 &
  app_pid=$!
  wait_for 200 window_named '^Kestrelux$' || fail "$name: no Kestrelux window within 20 s"
  local main_window
  main_window=$(xdotool search --onlyvisible --name '^Kestrelux$' | head -n 1)
  sleep 0.5
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers alt+n
  sleep 0.4
  import -window root "$outdir/$name-network-menu.png"
  xdotool key c
  wait_for 100 window_named "^$title\$" || fail "$name: no dialog titled '$title'"
  sleep 0.3
  import -window root "$outdir/$name-connect.png"
  local dialog
  dialog=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
  xdotool windowfocus --sync "$dialog"
  xdotool key Escape
  wait_for 50 window_gone "^$title\$" || fail "$name: the connect dialog did not close"
  # The exit command, by the File menu's letter in either language.
  xdotool windowfocus --sync "$main_window"
  xdotool key --clearmodifiers alt+f
  sleep 0.3
  xdotool key x
  ended() { ! kill -0 "$app_pid" 2>/dev/null; }
  wait_for 100 ended || fail "$name: kestrelux did not end after its exit command"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "$name: kestrelux ended with status $status"
}

run english en_US.UTF-8 'Connect'
run japanese ja_JP.UTF-8 '接続開始'
run no-locale '' '接続開始'
echo "language_gui: ok, screenshots in $outdir"
