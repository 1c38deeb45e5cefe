#!/usr/bin/python3
"""Clicks a menu item of the running program through the accessibility bus:
menu.py MENU ITEM, for example menu.py Лог "Открыть лог". Exits 1 when the item is not found."""
import sys
import time

import pyatspi

menu_name, item_name = sys.argv[1], sys.argv[2]


def find(node, role, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.getRole() == role and node.name == name:
            return node
        for child in node:
            found = find(child, role, name, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def click(item):
    action = item.queryAction()
    for index in range(action.nActions):
        if action.getName(index) == "click":
            return action.doAction(index)
    return False


deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    try:
        apps = list(pyatspi.Registry.getDesktop(0))
    except Exception:
        apps = []
    # Newest first: the accessibility registry may still list a program that has just ended.
    for app in reversed(apps):
        try:
            menu = find(app, pyatspi.ROLE_MENU, menu_name)
            item = find(menu, pyatspi.ROLE_MENU_ITEM, item_name) if menu is not None else None
            if item is not None and click(item):
                sys.exit(0)
        except Exception:
            continue
    time.sleep(0.2)
try:
    seen = [f"{app.name} ({app.get_process_id()})" for app in pyatspi.Registry.getDesktop(0)]
except Exception as error:
    seen = [f"the registry failed: {error}"]
print(f"menu item {menu_name} › {item_name} not found; applications: {', '.join(seen)}",
      file=sys.stderr)
sys.exit(1)
