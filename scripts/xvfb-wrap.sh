#!/usr/bin/env bash
# Runs a windowed test: on the display that is there, or on a private Xvfb.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
