#!/usr/bin/env bash
# Runs a windowed program on an X display of its own (a private Xvfb), so that
# windowed tests running side by side never see or cover each other's windows.
# With TOOLS_DISPLAY=keep the display that is already there is used instead.
set -u
if [ "${TOOLS_DISPLAY:-}" = keep ] && [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
command -v Xvfb >/dev/null || { echo "xvfb-wrap: Xvfb is not installed" >&2; exit 1; }

number_file=$(mktemp)
# -displayfd makes the server choose a free display number itself and write it
# once it accepts connections, so parallel starts never race for a number.
# TOOLS_XVFB_SCREEN picks another screen size (WIDTHxHEIGHTxDEPTH).
# No GLX: none of the windows draws through OpenGL, and the software OpenGL
# driver that the server, and every program that finds GLX, would load pins
# its thread to each processor of the machine in turn as it starts. Where
# the other processors are busy (a run kept to a few of them), each start
# then waited seconds to minutes for processors the run was never given.
# No reset: by default the server starts afresh when its last client goes,
# and a program that connects in that moment is refused (a test that closed
# its connection and opened another was).
Xvfb -displayfd 3 -screen 0 "${TOOLS_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset -extension GLX 3>"$number_file" 2>/dev/null &
server=$!
# A server slow to start or to end is said, so that a run's time outside
# its program is not left unexplained.
slow=5
stop_server() {
  local from=$SECONDS
  kill $server 2>/dev/null
  wait $server 2>/dev/null
  rm -f "$number_file"
  [ $((SECONDS - from)) -lt $slow ] || echo "xvfb-wrap: Xvfb took $((SECONDS - from)) s to end" >&2
}
trap stop_server EXIT

# The wait ends when the server wrote its number or ended; its bound is for a
# machine busy with many other starts (ten seconds were not always enough).
limit=$((SECONDS + 120))
while [ $SECONDS -lt $limit ]; do
  if grep -q . "$number_file" 2>/dev/null; then break; fi
  if ! kill -0 $server 2>/dev/null; then echo "xvfb-wrap: Xvfb did not start" >&2; exit 1; fi
  sleep 0.05
done
number=$(head -n 1 "$number_file")
[ -n "$number" ] || { echo "xvfb-wrap: Xvfb gave no display number" >&2; exit 1; }
[ $SECONDS -lt $slow ] || echo "xvfb-wrap: Xvfb took $SECONDS s to start" >&2

export DISPLAY=":$number"
# The toolkit's settings for the private display come first (no animations, no
# blinking cursor: scripts/xvfb-config/gtk-3.0/settings.ini); the system's
# follow.
export XDG_CONFIG_DIRS="$(cd "$(dirname "$0")" && pwd)/xvfb-config:${XDG_CONFIG_DIRS:-/etc/xdg}"
"$@"
status=$?
exit $status
