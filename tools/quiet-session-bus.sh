#!/bin/sh
# The session bus that `./dev run` starts (dbus-run-session --dbus-daemon=this):
# the daemon, and the services it starts, write their notes (the file limit
# it may not raise, each service it activates, the accessibility registry's
# greeting) to $TAV_SESSION_BUS_LOG, not to the terminal; ./dev shows them
# when the program fails. The daemon hands its address to dbus-run-session on
# a descriptor of its own, not on standard output.
exec dbus-daemon "$@" >>"${TAV_SESSION_BUS_LOG:-/dev/null}" 2>&1
