#!/bin/sh
# The session bus that `./dev run` starts (dbus-run-session --dbus-daemon=this):
# the daemon, and the services it starts, write their notes (the file limit
# it may not raise, each service it activates) to $TAV_SESSION_BUS_LOG, not
# to the terminal; ./dev shows them when the program fails.
exec dbus-daemon "$@" 2>>"${TAV_SESSION_BUS_LOG:-/dev/null}"
