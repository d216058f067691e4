# Sourced by the Xvfb scripts inside their display: the environment the real program runs in,
# and the few steps every such script takes. Set gui_name and outdir first; the program and the
# fixture whose ids stand in app_pid and fixture_pid are ended with the script.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# Under LeakSanitizer: D-Bus, which Qt's X11 platform starts, keeps one buffer to the end.
suppressions="$outdir/lsan.supp"
echo "leak:libdbus-1.so" >"$suppressions"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

app_pid=""
fixture_pid=""
gui_cleanup() {
  local pid
  for pid in "$fixture_pid" "$app_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
}
trap gui_cleanup EXIT

fail() {
  echo "$gui_name: $*" >&2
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
