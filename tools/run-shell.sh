#!/usr/bin/env bash
# Installs what is missing, builds the shell, lays out the development runtime
# as its runtime root and starts it on the user's display.
#
# Without a display the shell runs under Xvfb instead: the script waits until
# the Web Shell is loaded, saves a screenshot of the window, says where, and
# stops the shell as a desktop session would (SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${TOLVO_PRESET:-default}
build=build/$preset
shell=$build/src/tolvo-code-desktop
shots=$build/artifacts/run-shell

# The shell's largest top-level window (GTK also keeps a tiny hidden one with the title).
shell_window() {
  xwininfo -root -tree | awk '/"TOLVO Code": \(/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, /[x+]/); area = g[1] * g[2] }
    if (area > best) { best = area; id = $1 }
  } END { if (id) print id }'
}

screenshot() {
  local id
  id=$(shell_window)
  [[ -n $id ]] && import -window "$id" "$1" 2>/dev/null
}

headless() {
  local log_dir=${XDG_STATE_HOME:-$HOME/.local/state}/com.tolvo.code/logs
  local log=$log_dir/desktop-runtime.log
  local shot=$shots/shell.png
  mkdir -p "$shots"

  "$shell" &
  local pid=$!
  echo "run-shell: the shell runs under Xvfb (pid $pid); waiting for the Web Shell"

  # Ready once the runtime has said where it listens and the window shows the
  # development Web Shell's light page instead of the dark bootstrap page.
  local loaded=false
  for _ in $(seq 1 120); do
    sleep 0.5
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    grep -q "listening on http://127.0.0.1:" "$log" 2>/dev/null || continue
    screenshot "$shot" || continue
    local size pixel
    size=$(identify -format '%w %h' "$shot")
    pixel=$(convert "$shot" -format "%[pixel:p{$((${size% *} / 2)),$((${size#* } - 40))}]" info:)
    if [[ $pixel == "srgb(246,247,249)" ]]; then
      loaded=true
      break
    fi
  done
  sleep 1
  screenshot "$shot" || import -window root "$shot"

  local status=0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" || status=$?
  else
    wait "$pid" || status=$?
    echo "run-shell: the shell ended by itself with exit code $status"
  fi
  if $loaded; then
    echo "run-shell: the Web Shell loaded; screenshot: $shot"
  else
    echo "run-shell: the Web Shell did not load within a minute; screenshot of the window: $shot"
    echo "run-shell: the runtime log is $log"
  fi
  echo "run-shell: the shell stopped with exit code $status"
  $loaded && ((status == 0))
}

if [[ ${1:-} == --under-xvfb ]]; then
  headless
  exit
fi

tools/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" --target tolvo-code-desktop

VIZO_DESKTOP_RUNTIME_DIR=$(readlink -f "$build")/dev-runtime
export VIZO_DESKTOP_RUNTIME_DIR
tools/dev-runtime/make-runtime-root.sh "$VIZO_DESKTOP_RUNTIME_DIR" >/dev/null

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$shell" "$@"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" --under-xvfb
