"""A Secret Service that owns its bus name and never answers a call: every
incoming method call is dropped, so a client waits until it gives up."""

import signal

from gi.repository import Gio, GLib


def drop_method_calls(_connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None
    return message


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.add_filter(drop_method_calls)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets",
                                   Gio.BusNameOwnerFlags.NONE, None, None)
    loop.run()


main()
