#!/usr/bin/python3
"""A stand-in file manager for the tests: owns org.freedesktop.FileManager1 on the session bus
and records every ShowItems call, one line per URI ("<uri> <startup id>"), in the file named by
its first argument. With "fail" as its second argument it answers every call with an error, with
"silent" it never answers at all. Prints "ready" once it owns the name."""

import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>
"""

record_path = sys.argv[1]
mode = sys.argv[2] if len(sys.argv) > 2 else ""
failing = mode == "fail"
silent = mode == "silent"
unanswered = []
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
loop = GLib.MainLoop()


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, startup_id = parameters.unpack()
    with open(record_path, "a", encoding="utf-8") as record:
        for uri in uris:
            record.write(f"{uri} {startup_id}\n")
    if silent:
        # Kept, so that the call is neither answered nor dropped.
        unanswered.append(invocation)
    elif failing:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "stand-in refused to show")
    else:
        invocation.return_value(None)


def on_bus(connection, name):
    connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call)


def on_name(connection, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *args: loop.quit())
loop.run()
