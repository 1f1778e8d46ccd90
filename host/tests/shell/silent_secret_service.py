#!/usr/bin/python3
"""A Secret Service that never answers, as a stopped keyring or one waiting on an unlock prompt nobody
answers: owns org.freedesktop.secrets on the bus at ADDRESS, writes one line per method call it receives to
LOG and answers none of them. Writes "ready" on standard output once the name is owned.

Usage: silent_secret_service.py ADDRESS LOG   (Debian's python3 with python3-gi)
"""
import sys

from gi.repository import Gio, GLib

address, log_path = sys.argv[1], sys.argv[2]
log = open(log_path, "a", buffering=1)
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)


def swallow(connection, message, incoming, *user_data):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        log.write(f"{message.get_interface()}.{message.get_member()} from {message.get_sender()}\n")
        return None  # dropped: no reply, ever
    return message


owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.freedesktop.secrets", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
if owned.unpack()[0] != 1:
    sys.exit("org.freedesktop.secrets is owned already")
# Only now: the filter runs on GDBus's own thread, and a blocking call on this one would keep it waiting.
bus.add_filter(swallow)
print("ready", flush=True)
GLib.MainLoop().run()
