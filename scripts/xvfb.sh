# shellcheck shell=bash
# A virtual X display for the scripts and tests that show windows, sourced by them:
#
#   . scripts/xvfb.sh
#   xvfb_start [WIDTHxHEIGHTxDEPTH]   starts Xvfb (1024x768x24 by default) and exports
#                                     DISPLAY once the server answers; fails, with Xvfb's
#                                     own messages, when it does not
#   xvfb_stop                         ends it; call it from the EXIT trap
#
# Xvfb picks a free display number itself and reports it (-displayfd): two started at once
# never take the same, and the number's lock file lives in the shared /tmp, so no other X
# server on this machine is disturbed. Without -noreset the server would reset whenever its
# last client left, refusing whoever connects then. Local clients only (-nolisten tcp).

xvfb_pid=""

xvfb_start() {
  local screen=${1:-1024x768x24} dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/qm-xvfb.XXXXXX")
  Xvfb -displayfd 3 -noreset -screen 0 "$screen" -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    rm -rf "$dir"
    xvfb_stop
    return 1
  fi
  DISPLAY=":$(head -n1 "$dir/display")"
  export DISPLAY
  rm -rf "$dir"
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb on $DISPLAY does not answer" >&2
  xvfb_stop
  return 1
}

xvfb_stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
