#!/usr/bin/python3
"""The panel as a screen reader meets it, through the accessibility tree
(AT-SPI, pyatspi). Run with Debian's /usr/bin/python3 on the session bus that
the test's at-spi-bus-launcher serves.

  a11y.py PID tree            every showing object of the application's
                              windows, one line each: role | name |
                              description | text (from the Text interface)
  a11y.py PID texts           what can be read of every showing text object
                              (its Text interface, or a plain label's name)
  a11y.py PID read            reads every showing text object as a screen
                              reader does, by sentence, word and line from
                              its start to its end; prints "N texts, M items"
  a11y.py PID audit           fails unless every control has a role and a name
                              a person would understand, and every text object
                              can be read
  a11y.py PID press NAME      presses the one showing, enabled push button
                              named NAME through the Action interface
  a11y.py PID describe NAME   the description of the one showing control named NAME
  a11y.py PID extents ROLE NAME
                              "x y w h" on the screen of the one showing object
                              with that role (push_button, ...: pyatspi's
                              ROLE_PUSH_BUTTON, ...) and NAME; ROLE "any"
                              takes any control, "text" any text object whose
                              text is NAME
  a11y.py PID window TITLE    "width height" of the one showing top-level
                              window named TITLE: its own size, without
                              whatever the windowing system draws around it

Exit status 0 on success, 1 with a message on stderr otherwise, 2 when the
application is not (yet) in the tree.
"""

import sys

import pyatspi

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_CHECK_MENU_ITEM,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_LINK,
}
# Qt's bridge calls a tool button with a pull-down menu a "push button menu".
PUSH_BUTTON_MENU = getattr(pyatspi, "ROLE_PUSH_BUTTON_MENU", None)
if PUSH_BUTTON_MENU is not None:
    CONTROL_ROLES.add(PUSH_BUTTON_MENU)
TEXT_ROLES = {pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_TEXT}


def die(message, status=1):
    sys.stderr.write("a11y: %s\n" % message)
    sys.exit(status)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that just went away
            continue
    die("no application with pid %d in the accessibility tree" % pid, 2)


def showing(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(obj):
    """Every showing object below `obj`, depth first, in the tree's order."""
    for child in obj:
        if child is None or not showing(child):
            continue
        yield child
        yield from walk(child)


def text_of(obj):
    try:
        text = obj.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def readable(obj):
    """What a screen reader reads of a text object: its text through the Text
    interface, or for a plain label (which has none) its name."""
    text = text_of(obj)
    if text is None and obj.getRole() == pyatspi.ROLE_LABEL:
        return obj.name or None
    return text


def role_name(obj):
    return obj.getRoleName()


def role_named(name):
    """The role constant that `name` stands for: push_button (or "push
    button") is ROLE_PUSH_BUTTON. Roles are compared as these constants, not
    as the names the accessibility libraries print, which change between their
    versions (at-spi2-core 2.56 prints "button" where 2.46 printed "push
    button")."""
    role = getattr(pyatspi, "ROLE_" + name.upper().replace(" ", "_").replace("-", "_"), None)
    if role is None:
        die("no role %r" % name)
    return role


def line(obj):
    text = text_of(obj)
    return " | ".join(
        [role_name(obj), obj.name or "", obj.description or "", "" if text is None else text]
    )


def sensible_name(name):
    """A name a person would understand: words, not only symbols or an ellipsis."""
    return any(c.isalnum() for c in name or "")


def controls_named(app, name):
    return [o for o in walk(app) if o.getRole() in CONTROL_ROLES and o.name == name]


def main():
    if len(sys.argv) < 3:
        die(__doc__.strip())
    pid = int(sys.argv[1])
    command = sys.argv[2]
    app = application(pid)

    if command == "tree":
        for obj in walk(app):
            print(line(obj))
        return

    if command == "texts":
        for obj in walk(app):
            text = readable(obj) if obj.getRole() in TEXT_ROLES else None
            if text is not None:
                print(text)
        return

    if command == "read":
        texts = items = 0
        boundaries = (
            pyatspi.TEXT_BOUNDARY_SENTENCE_START,
            pyatspi.TEXT_BOUNDARY_WORD_START,
            pyatspi.TEXT_BOUNDARY_LINE_START,
        )
        for obj in walk(app):
            if obj.getRole() not in TEXT_ROLES:
                continue
            try:
                text = obj.queryText()
            except NotImplementedError:
                continue
            texts += 1
            count = text.characterCount
            for boundary in boundaries:
                # Each item from where the last one ended, and the end itself.
                offset = 0
                while offset <= count:
                    item, start, end = text.getTextAtOffset(offset, boundary)
                    if item and text.getText(start, end) != item:
                        die("%r at %d is not the text at %d-%d" % (item, offset, start, end))
                    items += 1
                    offset = max(offset + 1, end)
        if texts == 0:
            die("no text to read")
        print("%d texts, %d items" % (texts, items))
        return

    if command == "audit":
        problems = []
        controls = texts = 0
        for obj in walk(app):
            role = obj.getRole()
            if role in CONTROL_ROLES:
                controls += 1
                if not sensible_name(obj.name):
                    problems.append("control without a sensible name: " + line(obj))
            elif role in TEXT_ROLES:
                texts += 1
                text = text_of(obj)
                if readable(obj) is None:
                    problems.append("text that cannot be read: " + line(obj))
                elif text is not None and obj.name and text != obj.name:
                    problems.append("text differs from its name: " + line(obj))
            elif role == pyatspi.ROLE_UNKNOWN:
                problems.append("object without a role: " + line(obj))
        if controls == 0 or texts == 0:
            problems.append("found %d controls and %d texts" % (controls, texts))
        for problem in problems:
            sys.stderr.write(problem + "\n")
        if problems:
            die("%d problems" % len(problems))
        print("%d controls, %d texts" % (controls, texts))
        return

    if command == "extents":
        if len(sys.argv) != 5:
            die("extents needs a role and a name")
        role, name = sys.argv[3], sys.argv[4]
        wanted_role = None if role in ("text", "any") else role_named(role)

        def matches(o):
            if role == "text":  # any text object whose text is NAME
                return o.getRole() in TEXT_ROLES and readable(o) == name
            if role == "any":  # any control named NAME
                return o.getRole() in CONTROL_ROLES and o.name == name
            return o.getRole() == wanted_role and o.name == name

        found = [o for o in walk(app) if matches(o)]
        if len(found) != 1:
            die("%d showing objects %r named %r" % (len(found), role, name))
        box = found[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(box.x, box.y, box.width, box.height)
        return

    if command == "window":
        if len(sys.argv) != 4:
            die("window needs a title")
        found = [w for w in app if w is not None and showing(w) and w.name == sys.argv[3]]
        if len(found) != 1:
            die("%d showing windows named %r" % (len(found), sys.argv[3]))
        box = found[0].queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        print(box.width, box.height)
        return

    if command in ("press", "describe"):
        if len(sys.argv) != 4:
            die("%s needs a name" % command)
        name = sys.argv[3]
        found = controls_named(app, name)
        if len(found) != 1:
            die("%d showing controls named %r" % (len(found), name))
        control = found[0]
        if command == "describe":
            print(control.description or "")
            return
        if control.getRole() != pyatspi.ROLE_PUSH_BUTTON:
            die("%r is a %s, not a push button" % (name, role_name(control)))
        if not control.getState().contains(pyatspi.STATE_ENABLED):
            die("%r is disabled" % name)
        action = control.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("Press", "press", "click"):
            if wanted in names:
                if not action.doAction(names.index(wanted)):
                    die("pressing %r failed" % name)
                return
        die("%r offers no press action, only %s" % (name, names))

    die("unknown command %r" % command)


if __name__ == "__main__":
    main()
