#!/usr/bin/env python3
# What a tray host does when the member picks an item of the status menu: reads the item's
# exported menu (com.canonical.dbusmenu, the object its Menu property names), finds the
# first entry whose label begins with LABEL (mnemonic marks ignored) and sends it the "clicked" event.
#   status_menu_click.py BUS_NAME LABEL
# Prints the labels it saw; exit 0 when the entry was clicked, 1 when there is none.
import sys

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def entries(layout):
    item_id, properties, children = layout
    yield int(item_id), str(properties.get("label", "")).replace("&", "")
    for child in children:
        yield from entries(child)


def main():
    name, label = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    item = bus.get_object(name, "/StatusNotifierItem")
    path = item.Get(ITEM, "Menu", dbus_interface="org.freedesktop.DBus.Properties", timeout=10)
    menu = dbus.Interface(bus.get_object(name, path), MENU)
    # A host announces that the menu is about to show, as a click on the icon would.
    try:
        menu.AboutToShow(0, timeout=10)
    except dbus.DBusException:
        pass
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), timeout=10)
    seen = list(entries(layout))
    print("entries:", [text for _, text in seen if text])
    for item_id, text in seen:
        if text.startswith(label):
            menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), timeout=10)
            print("clicked", item_id)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
