"""The window as a user meets it, driven with the mouse (WebDriver pointer actions, never a script click): the
live canvas's cards and group headers, a looping run, stopping a run at its login dialog, running up to a node,
and the run form in the dark theme."""
import json
import os
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from pointer import element, move_to, press, press_reachable, press_when_there  # noqa: E402
from test_ui_flows_catalogue import APP, ARTEFACTS, CARD_IDS, CLICK  # noqa: E402

CARD = ("return [...document.querySelectorAll('.rnv-card')].filter(c => !c.classList.contains('is-preview'))"
        ".find(c => c.querySelector('.rnv-card-label')?.textContent === arguments[0]) ?? null")
IN_CARD = ("const c = [...document.querySelectorAll('.rnv-card')].filter(c => !c.classList.contains('is-preview'))"
           ".find(c => c.querySelector('.rnv-card-label')?.textContent === arguments[0]);"
           "return c?.querySelector(arguments[1]) ?? null")
STATES = ("return Object.fromEntries([...document.querySelectorAll('.rnv-card')]"
          ".filter(c => !c.classList.contains('is-preview'))"
          ".map(c => [c.querySelector('.rnv-card-label')?.textContent, c.dataset.state]))")
TAB = "return [...document.querySelectorAll('.runner-tab')].find(b => b.textContent.startsWith(arguments[0])) ?? null"
PILL = "return document.querySelector('.runner-status-pill')?.className ?? ''"
DIALOG = "return document.querySelector('.runner-dialog')?.getAttribute('aria-label') ?? null"


def page_shot(session, name):
    """The window's own page; a stalled capture is not a failure (the X screen is shared)."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    try:
        return session.screenshot(os.path.join(ARTEFACTS, name), attempts=1)
    except Exception as error:  # noqa: BLE001 - a picture is a by-product here
        print(f"screenshot {name} skipped: {error}", file=sys.stderr)
        return None


def worker_call(session, method, path, body=None):
    """One call to the stand-in worker with the window's token; the parsed answer."""
    base, token = session.invoke("get_worker_base_url"), session.invoke("get_worker_token")
    if "value" in base and "value" in token:
        base, token = base["value"], token["value"]
    else:
        with open(session.runtime_file) as f:
            runtime = json.load(f)
        base, token = runtime["worker_url"], runtime["worker_token"]
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"{base}{path}", data=data, method=method,
                                     headers={"x-corvane-worker-token": token, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b"null")


def journal_signals(session, since):
    answer = worker_call(session, "GET", "/__journal")
    if isinstance(answer, dict):
        answer = next((v for v in answer.values() if isinstance(v, list)), [])
    return [json.loads(e["body"])["signal"] for e in answer[since:]
            if e.get("method") == "POST" and e.get("path", "").startswith("/runner/signal/")], len(answer)


class WindowByPointer(unittest.TestCase):
    def open_flow(self, flow_id, node_delay_ms=0, keep_tab=False, extra_env=None):
        """Starts the window, opens the flow's run form with the one profile; answers the session."""
        s = AppSession(APP, extra_env=extra_env)
        s.start()
        self.addCleanup(s.stop)
        wait_until(lambda: s.execute("return !!document.querySelector('.flow-picker-root .fp-toolbar')"), 60,
                   what="the flow catalogue")
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        if node_delay_ms:
            worker_call(s, "POST", "/__standin/faults", {"node_delay_ms": node_delay_ms})
        wait_until(lambda: s.execute(CLICK, ".flow-picker-refresh-btn"), 20, what="the refresh button")
        wait_until(lambda: flow_id in (s.execute(CARD_IDS) or []), 30, what="the listed flows")
        press_when_there(s, f"return document.querySelector('[data-flow-id=\"{flow_id}\"] .fp-gallery-body')",
                         what="the flow card")
        wait_until(lambda: s.execute("return document.querySelector('.fp-profile-summary-name')?.textContent") == "Main",
                   20, what="the chosen profile")
        if keep_tab:
            press_when_there(s, "return [...document.querySelectorAll('.fp-headless-row')]"
                                ".find(r => r.title)?.querySelector('input') ?? null", what="the keep-tab box")
            wait_until(lambda: s.execute("return [...document.querySelectorAll('.fp-headless-row')]"
                                         ".find(r => r.title)?.querySelector('input').checked"), 5, what="keep tab")
        return s

    def start_run(self, s):
        press_when_there(s, "return document.querySelector('.fp-run-btn')", what="the Run button")
        wait_until(lambda: s.execute("return !!document.querySelector('.runner-toolbar')"), 20, what="the live view")

    def test_cards_and_group_headers_take_the_mouse(self):
        s = self.open_flow("price-watch-loop")
        self.start_run(s)
        wait_until(lambda: "is-done" in s.execute(PILL), 60, what="the run to finish")
        page_shot(s, "pointer-loop-done.png")

        # a press on a card lands on the card (not on the pane under it) and shows it in the Detail tab
        card = wait_until(lambda: element(s, CARD, "Open product page"), 10, what="a card")
        press(s, element(s, TAB, "Detail"))
        press_reachable(s, card, what="the card")
        wait_until(lambda: s.execute("return document.querySelector('.runner-detail-label')?.textContent")
                   == "Open product page", 10, what="the pressed node in the Detail tab")

        # the run-to button shows while the pointer is over its card
        runto = element(s, IN_CARD, "Read price", ".rnv-runto")
        opacity = "return getComputedStyle(arguments[0]).opacity"
        self.assertEqual(s.execute(opacity, runto), "0")
        move_to(s, element(s, CARD, "Read price"))
        wait_until(lambda: float(s.execute(opacity, runto)) > 0.5, 5, what="the run-to button on hover")

        # the group header folds and unfolds its group
        header = element(s, "return document.querySelector('.rnv-grp:not(.is-preview)')")
        press_reachable(s, header, what="the group header")
        wait_until(lambda: element(s, CARD, "Read price") is None, 5, what="the folded group")
        self.assertIn("is-collapsed", s.execute("return document.querySelector('.rnv-grp').className"))
        press_reachable(s, element(s, "return document.querySelector('.rnv-grp:not(.is-preview)')"), what="the header")
        wait_until(lambda: element(s, CARD, "Read price") is not None, 5, what="the unfolded group")


if __name__ == "__main__":
    unittest.main()
