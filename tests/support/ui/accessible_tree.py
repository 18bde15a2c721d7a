#!/usr/bin/env python3
"""Reads what a screen reader would hear from one program, through the accessibility bus.

Usage: accessible_tree.py PID focused     the shown objects that say they have the focus
       accessible_tree.py PID named NAME  the shown objects of that name
       accessible_tree.py PID containing ROLE TEXT  the shown objects of that role whose name holds TEXT
       accessible_tree.py PID act ACTION  does the action of that name ("Toggle", "Press") on the focused object
       accessible_tree.py PID focus ROLE NAME  moves the focus to the shown object of that role and name
       accessible_tree.py PID children ROLE NAME  the shown children of the shown object of that role and name
       accessible_tree.py PID holders     the objects that hold the one that has the focus, from its parent out to
                                          its window
       accessible_tree.py PID listen FILE  from now on writes to FILE each object that gains the focus, as a reader is
                                           told of it, after a first line "listening"; until it is ended

Prints a line for each: role, name, description, the states joined by commas, the object's path on the bus, the role
and name of the window that holds it, and the text that it shows (a field's, a choice's option), apart by tabs, the
roles and the states as the bus names them. Exits 2 when
the program is not on the bus.
"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def flat(text):
    return " ".join((text or "").split())


def shown_text(node):
    text = node.get_text_iface()
    return flat(text.get_text(0, text.get_character_count())) if text is not None else ""


def describe(node, window):
    states = sorted(Atspi.StateType(value).value_nick for value in node.get_state_set().get_states())
    fields = [node.get_role_name(), flat(node.get_name()), flat(node.get_description()), ",".join(states), node.path]
    return "\t".join(fields + [window.get_role_name(), flat(window.get_name()), shown_text(node)])


def shown(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) or node.get_role() == Atspi.Role.APPLICATION


def walk(node, depth=0, window=None):
    """Gives each shown object with the window that holds it: the application's child above it."""
    # An object that goes while it is read, as the controls of a view that changes do, is passed over: the caller
    # asks again.
    try:
        if node is None or depth > 40 or not shown(node):
            return
        children = [node.get_child_at_index(index) for index in range(node.get_child_count())]
    except GLib.Error:
        return
    yield node, window or node
    for child in children:
        yield from walk(child, depth + 1, window if depth > 0 else child)


def listen(pid, path):
    with open(path, "w", encoding="utf-8") as heard:
        def gained(event):
            try:
                source = event.source
                if event.detail1 == 1 and source.get_process_id() == pid:
                    print(describe(source, source), file=heard, flush=True)
            except GLib.Error:
                pass

        listener = Atspi.EventListener.new(gained)
        listener.register("object:state-changed:focused")
        print("listening", file=heard, flush=True)
        Atspi.event_main()


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    app = application(pid)
    if app is None:
        sys.exit(2)
    if command == "focused":
        wanted = lambda node: node.get_state_set().contains(Atspi.StateType.FOCUSED)  # noqa: E731
    elif command == "act":
        for node, window in walk(app):
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                action = node.get_action_iface()
                names = [action.get_action_name(index) for index in range(action.get_n_actions())] if action else []
                if sys.argv[3] not in names:
                    sys.exit(f"{describe(node, window)} offers only {names}")
                action.do_action(names.index(sys.argv[3]))
                return
        sys.exit("nothing has the focus")
    elif command == "focus":
        for node, _ in walk(app):
            if node.get_role_name() == sys.argv[3] and flat(node.get_name()) == sys.argv[4]:
                component = node.get_component_iface()
                if component is None or not component.grab_focus():
                    sys.exit(f"the {sys.argv[3]} {sys.argv[4]} does not take the focus")
                return
        sys.exit(f"no {sys.argv[3]} {sys.argv[4]} is shown")
    elif command == "children":
        for node, window in walk(app):
            if node.get_role_name() == sys.argv[3] and flat(node.get_name()) == sys.argv[4]:
                for child in (node.get_child_at_index(index) for index in range(node.get_child_count())):
                    if child is not None and shown(child):
                        print(describe(child, window))
                return
        return
    elif command == "holders":
        for node, _ in walk(app):
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                holders = []
                while (node := node.get_parent()) is not None and node.get_role() != Atspi.Role.APPLICATION:
                    holders.append(node)
                for holder in holders:
                    print(describe(holder, holders[-1]))
                return
        return
    elif command == "listen":
        listen(pid, sys.argv[3])
        return
    elif command == "named":
        wanted = lambda node: node.get_name() == sys.argv[3]  # noqa: E731
    elif command == "containing":
        wanted = lambda node: node.get_role_name() == sys.argv[3] and sys.argv[4] in (node.get_name() or "")  # noqa: E731
    else:
        sys.exit(f"unknown command {command}")
    for node, window in walk(app):
        try:
            if wanted(node):
                print(describe(node, window))
        except GLib.Error:
            pass


if __name__ == "__main__":
    main()
