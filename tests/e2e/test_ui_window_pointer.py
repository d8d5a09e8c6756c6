"""The window as a user meets it, driven with the mouse (WebDriver pointer actions, never a script click): the
live canvas's cards and group headers, a looping run, stopping a run at its login dialog, running up to a node,
and the run form in the dark theme."""
import json
import os
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from pointer import element, hit_by_press, move_to, press, press_reachable, press_when_there  # noqa: E402
from screen import APP, page_shot  # noqa: E402
from test_ui_flows_catalogue import CARD_IDS, CLICK  # noqa: E402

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
VIEWPORT = "return getComputedStyle(document.querySelector('.runner-cv-wrap .react-flow__viewport')).transform"


def wait_view_still(session, quiet=0.8, timeout=30):
    """Waits until the canvas's view has not moved for `quiet` seconds: a fold re-fits the view a moment later, and
    a press whose button comes up after the view moved lands on something else."""
    last, since, deadline = None, time.monotonic(), time.monotonic() + timeout
    while time.monotonic() < deadline:
        now, seen = time.monotonic(), session.execute(VIEWPORT)
        if seen != last:
            last, since = seen, now
        elif now - since >= quiet:
            return
        time.sleep(0.1)
    raise AssertionError(f"the canvas view kept moving (last: {last!r})")


def worker_address(session):
    """The stand-in worker's address and token once the window vouches for it (or its runtime file names it), else
    None: the worker starts beside the window and may not listen yet."""
    base, token = session.invoke("get_worker_base_url"), session.invoke("get_worker_token")
    if "value" in base and "value" in token:
        return base["value"], token["value"]
    try:
        with open(session.runtime_file) as f:
            runtime = json.load(f)
    except (OSError, ValueError):
        return None
    return runtime["worker_url"], runtime["worker_token"]


def worker_call(session, method, path, body=None):
    """One call to the stand-in worker with the window's token, once it is reachable; the parsed answer."""
    base, token = wait_until(lambda: worker_address(session), 60, what="the worker reachable")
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
        s = self.open_flow("price-watch-loop", node_delay_ms=1000, keep_tab=True)
        self.start_run(s)
        # the canvas opens at the fit's zoom (0.55 to 0.9), its start in view
        scale = ("const m = getComputedStyle(document.querySelector('.runner-cv-wrap .react-flow__viewport')).transform;"
                 "return m === 'none' ? 1 : Number(m.match(/matrix\\(([^,]+)/)[1])")
        wait_until(lambda: element(s, CARD, "Open browser"), 30, what="the first card")
        wait_until(lambda: 0.55 - 0.01 <= s.execute(scale) <= 0.9 + 0.01, 30, what="the fit's zoom")
        wait_until(lambda: hit_by_press(s, element(s, IN_CARD, "Open browser", ".rnv-card-label")), 30,
                   what="the first card in view")
        # during the loop the body's cards and the group show the current iteration
        grp = "return document.querySelector('.rnv-grp:not(.is-preview)')?.className ?? ''"
        during = ("const t = document.querySelector('.runner-detail-type')?.textContent ?? '';"
                  "const g = document.querySelector('.rnv-grp:not(.is-preview)')?.className ?? '';"
                  "return /iteration [23]/.test(t) && g.includes('state-running') ? t : null")
        wait_until(lambda: s.execute(during), 30, interval=0.05, what="a later iteration under way")
        self.assertIn("done", s.execute(STATES).values())
        page_shot(s, "pointer-loop-running.png")
        wait_until(lambda: "is-done" in s.execute(PILL), 60, what="the run to finish")
        # the tab row stays on one line, "Output ·" too; the minimap keeps to a corner of the narrow canvas
        tabs = s.execute("return [...document.querySelectorAll('.runner-tab')].map(t => {"
                         "const r = document.createRange(); r.selectNodeContents(t);"
                         "return [t.textContent, new Set([...r.getClientRects()].map(x => Math.round(x.top))).size]})")
        self.assertIn("Output ·", [t for t, _ in tabs])
        self.assertEqual({lines for _, lines in tabs}, {1}, tabs)
        minimap = s.execute("const m = document.querySelector('.runner-cv-wrap .react-flow__minimap svg')"
                            ".getBoundingClientRect(); const c = document.querySelector('.runner-cv-wrap')"
                            ".getBoundingClientRect(); return [m.width / c.width, m.height / c.height]")
        self.assertLess(max(minimap), 0.3, minimap)
        # after it, the last iteration's states, screenshots and log lines
        states = s.execute(STATES)
        self.assertEqual([states.get(k) for k in ("Open product page", "Read price")], ["done", "done"], states)
        self.assertIn("state-done", s.execute(grp))
        self.assertIn("state-done", s.execute("return document.querySelector('.rnv-grp-box').className"))
        press(s, element(s, TAB, "Log"))
        rows = wait_until(lambda: s.execute("return [...document.querySelectorAll('.runner-log-msg')]"
                                            ".map(m => m.textContent)"), 30, what="the log")
        self.assertIn("[node_done] open_product (iteration 3)", [r.split(":")[0] for r in rows])
        # the view followed the run to its end; the controls' fit brings the body back
        press(s, element(s, "return document.querySelector('.react-flow__controls-fitview')"))
        wait_view_still(s)
        page_shot(s, "pointer-loop-done.png")
        thumb = wait_until(lambda: element(s, IN_CARD, "Open product page", ".rnv-card-thumb"), 10,
                           what="the body card's screenshot")
        press_reachable(s, thumb, what="the thumbnail")
        wait_until(lambda: s.execute("return document.querySelector('.runner-lightbox-overlay img')?.src ?? ''")
                   .startswith("data:image"), 30, what="the full-size viewer")
        press(s, element(s, "return document.querySelector('.runner-lightbox-overlay')"), dx=-300, dy=-200)
        wait_until(lambda: element(s, "return document.querySelector('.runner-lightbox-overlay')") is None, 10,
                   what="the viewer to close")

        # a press on a card lands on the card (not on the pane under it) and shows it in the Detail tab
        # (the card's row: below it the thumbnail opens the viewer instead)
        detail_shown = "return document.querySelector('.runner-tab.is-active')?.textContent.startsWith('Detail')"
        press_reachable(s, element(s, TAB, "Detail"), what="the Detail tab")
        wait_until(lambda: s.execute(detail_shown), 10, what="the Detail tab")
        wait_view_still(s)
        press_reachable(s, element(s, IN_CARD, "Open product page", ".rnv-card-row"), what="the card")
        wait_until(lambda: s.execute("return document.querySelector('.runner-detail-label')?.textContent")
                   == "Open product page", 10, what="the card's detail")
        # a body node's Detail is that of its last iteration
        self.assertIn("iteration 3", s.execute("return document.querySelector('.runner-detail-type').textContent"))
        self.assertIn("item/3", s.execute("return document.querySelector('.runner-panel').textContent"))

        # the run-to button shows while the pointer is over its card
        runto = element(s, IN_CARD, "Read price", ".rnv-runto")
        opacity = "return getComputedStyle(arguments[0]).opacity"
        self.assertEqual(s.execute(opacity, runto), "0")
        move_to(s, element(s, CARD, "Read price"))
        wait_until(lambda: float(s.execute(opacity, runto)) > 0.5, 5, what="the run-to button on hover")

        # the worker holds the kept run: the button runs that node again
        _, since = journal_signals(s, 0)
        press_reachable(s, runto, what="the run-to button")
        sent = wait_until(lambda: journal_signals(s, since)[0], 30, what="the run-to signal")
        self.assertEqual(sent, ["run_from:read_price:stop:read_price"])
        wait_until(lambda: "is-done" in s.execute(PILL), 30, what="the node to run again")

        # once the worker no longer holds the run it refuses the signal, which the window takes as sent
        answer = worker_call(s, "GET", "/__journal")
        entries = answer if isinstance(answer, list) else next(v for v in answer.values() if isinstance(v, list))
        run_id = next(e["path"].rsplit("/", 1)[1] for e in entries if e.get("path", "").startswith("/runner/signal/"))
        worker_call(s, "POST", f"/runner/signal/{run_id}", {"signal": "close"})
        wait_until(lambda: "is-done" in s.execute(PILL), 30, what="the run to close")
        press(s, element(s, "return document.querySelector('.react-flow__controls-fitview')"))
        wait_view_still(s)
        wait_until(lambda: hit_by_press(s, element(s, IN_CARD, "Read price", ".rnv-card-row")), 30, what="the card")
        move_to(s, element(s, IN_CARD, "Read price", ".rnv-card-row"))
        _, since = journal_signals(s, 0)
        press_reachable(s, element(s, IN_CARD, "Read price", ".rnv-runto"), what="the run-to button")
        sent = wait_until(lambda: journal_signals(s, since)[0], 30, what="the second run-to signal")
        self.assertEqual(sent, ["run_from:read_price:stop:read_price"])
        self.assertEqual(s.execute(STATES).get("Read price"), "idle")
        self.assertIsNone(s.execute("return document.querySelector('.toast.is-error')?.textContent"))

        # the group header folds and unfolds its group
        wait_view_still(s)
        header = element(s, "return document.querySelector('.rnv-grp:not(.is-preview)')")
        press_reachable(s, header, what="the group header")
        wait_until(lambda: element(s, CARD, "Read price") is None, 15, what="the folded group")
        self.assertIn("is-collapsed", s.execute("return document.querySelector('.rnv-grp').className"))
        wait_view_still(s)
        press_reachable(s, element(s, "return document.querySelector('.rnv-grp:not(.is-preview)')"), what="the header")
        wait_until(lambda: element(s, CARD, "Read price") is not None, 15, what="the unfolded group")

    def test_stop_from_the_login_dialog_leaves_the_stopped_look(self):
        s = self.open_flow("login-and-post")
        self.start_run(s)
        wait_until(lambda: s.execute(DIALOG) == "Login Required", 60, what="the login dialog")
        # the dialog's overlay covers the toolbar, so the dialog offers the stop itself
        toolbar_stop = element(s, "return document.querySelector('.runner-toolbar .runner-btn.danger')")
        self.assertFalse(s.execute("const r = arguments[0].getBoundingClientRect();"
                                   "return arguments[0].contains(document.elementFromPoint(r.left + 5, r.top + 5))",
                                   toolbar_stop))
        press_when_there(s, "return document.querySelector('.runner-dialog .runner-btn.danger')",
                         what="the dialog's Stop")
        wait_until(lambda: s.execute(DIALOG) is None, 30, what="the dialog to close")
        # the run's closing events (the worker's "stopped" error and its done) set the status
        wait_until(lambda: "is-error" in s.execute(PILL), 30, what="the closing status")
        wait_until(lambda: s.execute(STATES).get("Sign in by hand") == "stopped", 30, what="the stopped node")
        look = s.execute(
            "const c = arguments[0];"
            "return {halo: getComputedStyle(c).boxShadow.includes('0px 0px 0px'), pulsing: !!document.querySelector('.rnv-dot.dot-running'),"
            " running: document.querySelectorAll('.rnv-card.state-running').length,"
            " animated: document.querySelectorAll('.react-flow__edge.animated').length}",
            element(s, CARD, "Sign in by hand"))
        self.assertEqual(look, {"halo": False, "pulsing": False, "running": 0, "animated": 0})
        states = s.execute(STATES)
        self.assertEqual((states.get("Open the site"), states.get("Post")), ("done", "idle"), states)
        # the worker no longer holds the stopped run: no node offers to run
        self.assertIsNone(element(s, "return document.querySelector('.rnv-runto')"))
        press_reachable(s, element(s, CARD, "Sign in by hand"), what="the stopped card")
        self.assertTrue(wait_until(lambda: s.execute("return document.querySelector('.runner-detail-run')?.disabled"),
                                   10, what="the Detail tab's run button"))
        page_shot(s, "pointer-after-stop.png")

    def test_run_form_in_the_dark_theme_draws_native_controls_dark(self):
        s = self.open_flow("price-watch-loop")
        s.execute("document.documentElement.setAttribute('data-theme', 'dark')")
        press_when_there(s, "return [...document.querySelectorAll('.fp-headless-row')]"
                            ".find(r => r.title)?.querySelector('input') ?? null", what="the keep-tab box")
        self.assertTrue(s.execute("return [...document.querySelectorAll('.fp-headless-row')]"
                                  ".find(r => r.title).querySelector('input').checked"))
        luminance = ("const c = getComputedStyle(arguments[0]).getPropertyValue(arguments[1]).match(/[\\d.]+/g)"
                     ".map(Number); return (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255")
        controls = "return [...document.querySelectorAll('select, input[type=checkbox], .flow-picker-input')]"
        refs = s.execute(controls)
        self.assertTrue(refs, "the run form's controls")
        for ref in refs:
            self.assertEqual(s.execute("return getComputedStyle(arguments[0]).colorScheme", ref), "dark")
        for ref in s.execute("return [...document.querySelectorAll('select, .flow-picker-input')]"):
            # dark ground, light letters: readable
            self.assertLess(s.execute(luminance, ref, "background-color"), 0.25)
            self.assertGreater(s.execute(luminance, ref, "color"), 0.6)
        page_shot(s, "pointer-run-form-dark.png")


if __name__ == "__main__":
    unittest.main()
