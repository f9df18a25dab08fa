#!/usr/bin/env bash
# The first command of a run's private D-Bus session (bench.py starts it as
# `dbus-run-session -- launch.sh PROGRAM ARGS…`). Prepares the session, says
# "ready PID" on standard output, waits for a line on standard input and only
# then becomes the program, so that the clock starts at the program's exec
# and not at the bus's start.
#
#   PEERS_GSETTINGS  lines "schema key value" to set before the program starts
#   PEERS_OUT        file for the program's standard output and error
set -u

# A desktop session already runs the accessibility bus, its registry and
# dconf; GTK programs would otherwise start them, inside their measured time.
addr=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ')
if [[ -n $addr ]]; then
  dbus-send --bus="$addr" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/registry \
    org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
fi
dbus-send --session --print-reply --dest=ca.desrt.dconf /ca/desrt/dconf/Writer/user \
  org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1

while read -r schema key value; do
  [[ -n $schema ]] && gsettings set "$schema" "$key" "$value"
done <<<"${PEERS_GSETTINGS:-}"
unset PEERS_GSETTINGS

fd=${PEERS_READY_FD:?}
unset PEERS_READY_FD
echo "ready $$" >&"$fd"
eval "exec $fd>&-"
read -r _ || exit 0
exec "$@" </dev/null >>"${PEERS_OUT:-/dev/null}" 2>&1
