"""Real pointer input for window tests: WebDriver actions (pointer move, down, up) on an element that a script
finds, so the press goes through hit testing, overlays and the widget's own handlers as a user's click does."""
from harness import wait_until

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def element(session, script, *args):
    """The element a script answers (a WebDriver element reference), or None."""
    found = session.execute(script, *args)
    return found if isinstance(found, dict) and ELEMENT_KEY in found else None


def _actions(session, steps):
    session.request("POST", f"/session/{session.session}/actions", {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})


def _into_view(session, ref):
    """Scrolls the element into the window's view, as a user does before pointing at it: a pointer action on an
    element scrolled out of view (the catalogue's header, after a card further down was used) is refused."""
    session.execute("arguments[0].scrollIntoView({block: 'nearest', inline: 'nearest'})", ref)


def move_to(session, ref, dx=0, dy=0):
    """Moves the mouse to the element's centre (plus an offset in CSS pixels)."""
    _into_view(session, ref)
    _actions(session, [{"type": "pointerMove", "duration": 0, "origin": ref, "x": dx, "y": dy}])


def press(session, ref, dx=0, dy=0):
    """Moves to the element, then presses and releases the left button there."""
    _into_view(session, ref)
    _actions(session, [
        {"type": "pointerMove", "duration": 0, "origin": ref, "x": dx, "y": dy},
        {"type": "pointerDown", "button": 0},
        {"type": "pause", "duration": 30},
        {"type": "pointerUp", "button": 0},
    ])
    session.request("DELETE", f"/session/{session.session}/actions")


def press_when_there(session, script, *args, timeout=20, what="an element"):
    """Waits until the script finds an element, then presses it with the mouse."""
    ref = wait_until(lambda: element(session, script, *args), timeout, what=what)
    press(session, ref)
    return ref


def hit_by_press(session, ref):
    """Where `ref` is when a press at its centre would reach it (the topmost element there is `ref` or inside
    it), else None."""
    return session.execute(
        "const r = arguments[0].getBoundingClientRect();"
        "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        "return hit && arguments[0].contains(hit) ? [r.left, r.top, r.width, r.height] : null", ref)


def press_reachable(session, ref, timeout=10, what="the element"):
    """Waits until a press would reach the element and the view has stopped moving, then presses it."""
    seen = []

    def settled():
        seen.append(hit_by_press(session, ref))
        return len(seen) > 1 and seen[-1] is not None and seen[-1] == seen[-2]
    wait_until(settled, timeout, interval=0.15, what=f"{what} under the pointer")
    press(session, ref)

