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
  exec timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inner "$1" "$outdir"
fi

app=$2
outdir=$3
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# Under LeakSanitizer: D-Bus, which Qt's X11 platform starts, keeps one buffer to the end.
suppressions="$outdir/lsan.supp"
echo "leak:libdbus-1.so" >"$suppressions"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

fail() {
  echo "language_gui: $*" >&2
  import -window root "$outdir/failure.png" 2>/dev/null || true
  exit 1
}

# Polls a command up to $1 tenths of a second.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

window_named() { xdotool search --onlyvisible --name "$1" | head -n 1 | grep -q .; }
window_gone() { ! xdotool search --onlyvisible --name "$1" | grep -q .; }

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
