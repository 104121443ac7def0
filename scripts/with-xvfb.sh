#!/usr/bin/env bash
# Runs a command with DISPLAY set: the current one when there is a screen, else a private Xvfb on
# a free display number, stopped by its PID when the command ends. Exit code is the command's.
set -uo pipefail

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s "$fdfile" ]] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$fdfile")"
rm -f "$fdfile"
"$@"
status=$?
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
exit "$status"
