"""The window at the default 800 x 600, driven with the mouse and the keyboard: card labels and buttons that read at
the canvases' opening zoom, the side panel's tabs, the flow detail's recent runs, number input and file picker, the
onboarding steps that fit the window and open at their top, the profiles table's row and pills, word spaces on
buttons in both languages, and what the stand-in worker reports of its work (saved images, a streamed reply)."""
import json
import os
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from pointer import element, hit_by_press, move_to, press, press_reachable, press_when_there  # noqa: E402
from screen import APP, screen_shot  # noqa: E402
from test_ui_window_look import GAP, fresh_page, open_screen, set_size  # noqa: E402
from test_ui_window_pointer import worker_call  # noqa: E402

WIDTH, HEIGHT = 800, 600
# The size each element's text is drawn at on the screen: its font size times the scale its rectangle is drawn at.
ON_SCREEN_PX = ("return [...document.querySelectorAll(arguments[0])].filter(e => e.offsetWidth > 0).map(e =>"
                " parseFloat(getComputedStyle(e).fontSize) * e.getBoundingClientRect().width / e.offsetWidth)")
RECT = "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"
# The first word space of each matching element's text (the gap it leaves, in em; the element's text).
BUTTON_SPACES = GAP + """
const out = [];
for (const el of document.querySelectorAll(arguments[0])) {
  const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const i = n.textContent.trim() ? n.textContent.indexOf(' ') : -1;
    if (i <= 0 || i === n.textContent.length - 1) continue;
    out.push([gap(n.parentElement, n.textContent), el.textContent.trim()]);
    break;
  }
}
return out"""
# The lines an element's text takes, its icons' names left out: the distinct tops of the text's rectangles.
LINES = """
const tops = new Set(), walk = document.createTreeWalker(arguments[0], NodeFilter.SHOW_TEXT);
for (let n = walk.nextNode(); n; n = walk.nextNode()) {
  if (!n.textContent.trim() || n.parentElement.closest('.material-symbols-outlined')) continue;
  const r = document.createRange(); r.selectNodeContents(n);
  for (const x of r.getClientRects()) if (x.width > 0) tops.add(Math.round(x.top));
}
return tops.size"""
CARD_BODY = "return document.querySelector(`[data-flow-id=\"${arguments[0]}\"] .fp-gallery-body`)"
TAB = "return [...document.querySelectorAll('.runner-tab')].find(b => b.textContent.startsWith(arguments[0])) ?? null"
PILL = "return document.querySelector('.runner-status-pill')?.className ?? ''"
STEP = "return Number(document.querySelector('.ob-shell')?.dataset.step ?? 0)"
# What each onboarding step shows once the back end has answered it: the engine's check, the profiles, the agents.
SETTLED = {2: ".ob-btn-primary:not(:disabled)", 3: ".ob-btn-skip", 6: ".ob-agents-none, .ob-agent-list"}
ARROW_UP = "\ue013"


def keys(s, *values):
    """Key presses to the focused element, as a keyboard sends them."""
    steps = []
    for value in values:
        steps += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
    s.request("POST", f"/session/{s.session}/actions", {"actions": [{"type": "key", "id": "keys", "actions": steps}]})
    s.request("DELETE", f"/session/{s.session}/actions")


def journal_since(s, seq):
    """The stand-in worker's journal entries after `seq`."""
    return worker_call(s, "GET", f"/__journal?since={seq}")["entries"]


def last_seq(s):
    return max([e["seq"] for e in worker_call(s, "GET", "/__journal")["entries"]] or [0])


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class DefaultWindow(unittest.TestCase):
    def session(self, **kwargs):
        s = AppSession(APP, **kwargs)
        self.addCleanup(s.stop)
        s.start()
        set_size(s, WIDTH, HEIGHT)
        return s

    def catalogue(self, s, locale="en"):
        fresh_page(s, locale)
        open_screen(s, "runner", ".fp-gallery-card")
        press_when_there(s, "return document.querySelector('.flow-picker-refresh-btn')", what="Refresh")

    def open_detail(self, s, flow_id):
        press_when_there(s, CARD_BODY, flow_id, timeout=30, what=f"the card of {flow_id}")
        wait_until(lambda: s.execute("return !!document.querySelector('.fp-run-btn')"), 30, what="the run form")

    def settled(self, s, script, *args):
        """The element once the view has stopped moving: its rectangle the same on two reads 0.3 s apart."""
        seen = []

        def still():
            ref = element(s, script, *args)
            seen.append(ref and s.execute(RECT, ref))
            return len(seen) > 1 and seen[-1] is not None and seen[-1] == seen[-2] and ref
        return wait_until(still, 30, interval=0.3, what="the view to settle")

    def assert_pressable(self, s, ref, what):
        """At least 16 x 16 px on the screen, and a press at its centre reaches it."""
        box = s.execute(RECT, ref)
        self.assertGreaterEqual(min(box[2], box[3]), 16, (what, box))
        self.assertIsNotNone(hit_by_press(s, ref), what)

    def test_canvas_labels_and_buttons_read_at_the_opening_zoom(self):
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        self.catalogue(s)

        # the preview: the loop flow's group grip, then the plain flow's labels
        self.open_detail(s, "price-watch-loop")
        grip = self.settled(s, "return document.querySelector('.fp-right .rnv-grp-drag')")
        self.assert_pressable(s, grip, "the group's grip")
        labels = s.execute(ON_SCREEN_PX, ".fp-right .rnv-card-label")
        self.assertTrue(labels and min(labels) >= 9, labels)
        screen_shot("round3-preview-loop.png", env=s.env)
        press_when_there(s, "return document.querySelector('.fp-back-btn')", what="Back")
        self.open_detail(s, "test-browser-search")
        self.settled(s, "return document.querySelector('.fp-right .rnv-card')")
        labels = s.execute(ON_SCREEN_PX, ".fp-right .rnv-card-label")
        self.assertEqual(len(labels), 6)
        self.assertGreaterEqual(min(labels), 9, labels)
        screen_shot("round3-preview.png", env=s.env)

        # the live canvas, with the tab kept so that its nodes can be run again after the end
        press_when_there(s, "return document.querySelector('.fp-headless-row[title] input')", what="keep the tab")
        press_when_there(s, "return document.querySelector('.fp-run-btn')", what="Run")
        wait_until(lambda: "is-done" in s.execute(PILL), 60, what="the run to finish")
        # a card the view shows whole, away from the zoom buttons and the minimap
        card = self.settled(s, """
            const area = document.querySelector('.runner-cv-wrap').getBoundingClientRect();
            return [...document.querySelectorAll('.runner-cv-wrap .rnv-card')].find(c => {
              const r = c.getBoundingClientRect();
              if (r.top < area.top || r.bottom > area.bottom || r.left < area.left || r.right > area.right) return false;
              const hits = [[r.left + r.width / 2, r.top + r.height / 2], [r.right - 12, r.top + 20]];
              return hits.every(([x, y]) => c.contains(document.elementFromPoint(x, y)));
            }) ?? null""")
        labels = s.execute(ON_SCREEN_PX, ".runner-cv-wrap .rnv-card-label")
        self.assertEqual(len(labels), 6)
        self.assertGreaterEqual(min(labels), 9, labels)
        # the tabs: each word apart from the next; the shown one marked, the marked Output tab not drawn as shown
        press(s, element(s, TAB, "Detail"))
        wait_until(lambda: s.execute("return document.querySelector('.runner-tab.is-active')?.textContent") == "Detail",
                   10, what="the Detail tab")
        look = s.execute("""
            const tabs = [...document.querySelectorAll('.runner-tab')];
            const words = tabs.map(t => { const r = document.createRange(); r.selectNodeContents(t);
              const b = r.getBoundingClientRect(); return [b.left, b.right]; });
            const style = (el) => { const c = getComputedStyle(el); return [c.color, c.fontWeight]; };
            const out = tabs.find(t => t.textContent.startsWith('Output'));
            return {gaps: words.slice(1).map((w, i) => w[0] - words[i][1]), text: tabs.map(t => t.textContent),
                    output: style(out), browser: style(tabs[1]), shown: style(tabs[0]),
                    mark: out.querySelector('.runner-tab-mark') && style(out.querySelector('.runner-tab-mark')),
                    lines: tabs.map(t => { const r = document.createRange(); r.selectNodeContents(t);
                      return new Set([...r.getClientRects()].map(x => Math.round(x.top))).size; })}""")
        self.assertEqual(look["text"], ["Detail", "Browser", "Output ·", "Log", "API"])
        self.assertGreaterEqual(min(look["gaps"]), 6, look)
        self.assertEqual(set(look["lines"]), {1}, look)
        self.assertEqual(look["output"], look["browser"], look)
        self.assertLessEqual(int(look["browser"][1]), int(look["shown"][1]), look)
        self.assertNotEqual(look["shown"][0], look["output"][0], look)
        self.assertIsNotNone(look["mark"], look)
        self.assertNotEqual(look["mark"][0], look["output"][0], look)
        screen_shot("round3-live-tabs.png", env=s.env)
        # the card's run-to button, shown under the pointer, runs that node again
        move_to(s, card)
        run_to = wait_until(lambda: element(s, "return arguments[0].querySelector('.rnv-runto')", card), 10,
                            what="the card's run-to button")
        wait_until(lambda: s.execute("return getComputedStyle(arguments[0]).opacity", run_to) != "0", 10,
                   what="the button shown under the pointer")
        self.assert_pressable(s, run_to, "the run-to button")
        screen_shot("round3-live-runto.png", env=s.env)
        since = last_seq(s)
        press(s, run_to)
        sent = wait_until(lambda: [e for e in journal_since(s, since) if e.get("path", "").startswith("/runner/signal/")],
                          20, what="the run-to signal")
        self.assertTrue(json.loads(sent[0]["body"])["signal"].startswith("run_from:"), sent[0]["body"])

    def test_flow_detail_runs_number_input_and_file_picker(self):
        s = self.session(extra_env={"STANDIN_SEED_HISTORY": "30"})
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        flow = s.invoke("load_flow_file", {"flowId": "test-browser-search"})["value"]
        flow["inputs"] = flow["inputs"] + [
            {"name": "limit", "typeName": "number", "default": 20, "required": True},
            {"name": "photo", "typeName": "image", "required": False}] + [
            {"name": f"note{i}", "typeName": "string", "required": False} for i in range(3)]
        self.assertIn("value", s.invoke("save_flow_file", {"flowJson": flow}))

        for locale in ("en", "vi"):
            with self.subTest(locale=locale):
                self.catalogue(s, locale)
                self.open_detail(s, "test-browser-search")
                rows = wait_until(lambda: s.execute("return document.querySelectorAll('.exec-flow-list .exec-row')"
                                                    ".length") >= 3 or None, 30, what="the recent runs")
                self.assertTrue(rows)
                # every column of a row shows, inside the row, with text
                shown = s.execute("""
                    return [...document.querySelectorAll('.exec-flow-list .exec-row')].slice(0, 3).map(row => {
                      const box = row.getBoundingClientRect();
                      const parts = [row.querySelector('.exec-status'), row.querySelector('.exec-name'),
                        row.querySelector('.exec-source'), row.querySelector('.exec-time'),
                        row.querySelector('.exec-duration'), row.querySelector('.exec-id')];
                      return parts.map(p => { const r = p.getBoundingClientRect();
                        return r.width > 0 && r.left >= box.left && r.right <= box.right + 0.5
                          && r.top >= box.top && r.bottom <= box.bottom + 0.5 && p.textContent.trim() !== ''; })
                        .concat([row.scrollWidth <= row.clientWidth + 1]); })""")
                self.assertEqual(shown, [[True] * 7] * 3, shown)
                screen_shot(f"round3-recent-runs-{locale}.png", env=s.env)

        # a number field: the arrow keys step it, and the run sends the number
        field = wait_until(lambda: element(s, "return document.querySelector('#fp-input-limit')"), 20,
                           what="the number field")
        self.assertEqual(s.execute("return [arguments[0].type, arguments[0].value]", field), ["number", "20"])
        press(s, field)
        keys(s, ARROW_UP, ARROW_UP)
        wait_until(lambda: s.execute("return arguments[0].value", field) == "22", 10, what="the stepped value")

        # the file picker over the scrolled form: neither pane scrolls, nor shows its scroll bar, until it closes
        press(s, element(s, "return document.querySelector('#fp-input-note2')"))
        add = element(s, "return document.querySelector('.fp-left .fp-browse-btn')")
        press(s, add)
        wait_until(lambda: element(s, "return document.querySelector('.fpk-modal')"), 10, what="the file picker")
        panes = ("return [...document.querySelectorAll('.fp-left, .fp-right, .exec-flow-list')]"
                 ".map(p => [getComputedStyle(p).overflowY, Math.round(p.scrollTop)])")
        during = s.execute(panes)
        self.assertEqual([o for o, _ in during], ["hidden"] * 3, during)
        self.assertGreater(during[0][1], 0, during)  # the form was scrolled to the button, and stays so
        screen_shot("round3-file-picker.png", env=s.env)
        press(s, element(s, "return document.querySelector('.fpk-close')"))
        wait_until(lambda: not element(s, "return document.querySelector('.fpk-modal')"), 10, what="the picker closed")
        after = s.execute(panes)
        self.assertEqual(after, [["auto", during[0][1]], ["auto", during[1][1]], ["auto", during[2][1]]], after)

        since = last_seq(s)
        press_when_there(s, "return document.querySelector('.fp-run-btn:not(:disabled)')", what="Run")
        sent = wait_until(lambda: [e for e in journal_since(s, since) if e.get("path") == "/runner/run"], 30,
                          what="the run request")
        self.assertEqual(json.loads(sent[0]["body"])["vars"]["limit"], 22)

    def test_onboarding_steps_fit_the_window_and_open_at_their_top(self):
        s = self.session(onboarded=False)
        # with a profile there, the profile step can be skipped
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))

        def at_step(n):
            wait_until(lambda: s.execute(STEP) == n, 60, what=f"step {n}")
            # A step that asks the back end first lays out again with the answer (its footer moves): measured or
            # pressed before, a press lands where a button was.
            if n in SETTLED:
                wait_until(lambda: element(s, f"return document.querySelector('{SETTLED[n]}')"), 90,
                           what=f"step {n}'s answer")
            return s.execute("const c = document.querySelector('.ob-content'), t = c.querySelector('.ob-section-title');"
                             "const b = c.getBoundingClientRect(), r = t.getBoundingClientRect();"
                             "return {top: c.scrollTop, titleIn: r.top >= b.top && r.bottom <= b.bottom,"
                             " fits: c.scrollHeight <= c.clientHeight + 1}")

        def footer_in_view():
            ref = element(s, "return document.querySelector('.ob-btn-primary')")
            box = s.execute(RECT, ref)
            return box[1] >= 0 and box[1] + box[3] <= HEIGHT

        for locale in ("vi", "en"):
            with self.subTest(locale=locale):
                at_step(1)
                press_when_there(s, "return document.querySelector(`.ob-locale-btn[data-locale=${arguments[0]}]`)",
                                 locale, what="the language")
                wait_until(lambda: s.execute("return document.documentElement.lang") == locale, 20, what=locale)
                press_when_there(s, "return document.querySelector('.ob-btn-primary:not(:disabled)')", timeout=90,
                                 what="Next")
                for n in (2, 3, 4, 5):
                    self.assertEqual(at_step(n)["top"], 0)
                    if n == 2:
                        spaces = s.execute(BUTTON_SPACES, ".ob-step-footer button")
                        self.assertTrue(spaces, spaces)
                        for space, text in spaces:
                            self.assertGreater(space, 0.22, text)
                    # the profile step offers Skip once it has listed the profile
                    skip = wait_until(lambda: element(s, "return document.querySelector('.ob-btn-skip')"), 30,
                                      what="Skip")
                    press_reachable(s, skip, what="Skip")
                six = at_step(6)
                self.assertEqual(six, {"top": 0, "titleIn": True, "fits": True})
                self.assertTrue(footer_in_view())
                screen_shot(f"round3-onboarding-6-{locale}.png", env=s.env)
                # a shorter window scrolls step 6 to reach Next; step 7 still opens at its top
                set_size(s, WIDTH, 460)
                nxt = element(s, "return document.querySelector('.ob-btn-primary')")
                press_reachable(s, nxt, what="Next")
                self.assertEqual(at_step(7)["top"], 0)
                set_size(s, WIDTH, HEIGHT)
                seven = at_step(7)
                self.assertEqual(seven, {"top": 0, "titleIn": True, "fits": True})
                self.assertTrue(footer_in_view())
                screen_shot(f"round3-onboarding-7-{locale}.png", env=s.env)
                for n in (7, 6, 5, 4, 3, 2):
                    at_step(n)
                    back = wait_until(lambda: element(s, "return document.querySelector('.ob-btn-back')"), 30,
                                      what="Back")
                    press_reachable(s, back, what="Back")

    def test_profiles_row_lines_up_and_its_controls_keep_their_text(self):
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Hồ sơ chính", "browserType": "chrome-cdp"}))
        self.assertIn("value", s.invoke("create_proxy", {"name": "Proxy Việt Nam", "server": "10.0.0.1:8080",
                                                         "protocol": "http", "username": None, "password": None,
                                                         "notes": None}))
        row_cells = ("const row = document.querySelector('.profile-row').getBoundingClientRect();"
                     "return [...document.querySelectorAll('.profile-row > td')].map(td => {"
                     " const r = td.getBoundingClientRect(); return [td.className,"
                     " Math.abs(r.top - row.top) < 0.5 && Math.abs(r.bottom - row.bottom) < 0.5]; })")
        table_in_card = ("const t = document.querySelector('.profiles-table').getBoundingClientRect(),"
                         " w = document.querySelector('.profiles-table-wrap').getBoundingClientRect();"
                         "return t.right <= w.right + 0.5")
        pill = "return document.querySelector('.profile-row .headless-cycle')"
        for locale in ("en", "vi"):
            with self.subTest(locale=locale):
                fresh_page(s, locale)
                open_screen(s, "profiles", ".profile-name-text")
                cells = s.execute(row_cells)
                self.assertEqual([ok for _, ok in cells], [True] * 5, cells)
                self.assertTrue(s.execute(table_in_card))
                # the headless pill keeps one line in each of its states
                for _ in range(3):
                    ref = element(s, pill)
                    self.assertEqual(s.execute(LINES, ref), 1, s.execute("return arguments[0].textContent", ref))
                    before = s.execute("return arguments[0].className", ref)
                    press(s, ref)
                    wait_until(lambda: s.execute("return arguments[0].className", element(s, pill)) != before, 10,
                               what="the next headless state")
                    self.assertTrue(s.execute(table_in_card))
                spaces = s.execute(BUTTON_SPACES, ".profiles-card button")
                self.assertTrue(spaces, spaces)
                for space, text in spaces:
                    self.assertGreater(space, 0.22, text)
                # the proxy selector shows its longest choice whole, inside its cell
                press_when_there(s, "return document.querySelector('.profile-proxy-link')", what="the proxy link")
                select = wait_until(lambda: element(s, "return document.querySelector('.proxy-edit-row select')"), 10,
                                    what="the proxy selector")
                fit = s.execute("""
                    const sel = arguments[0], c = getComputedStyle(sel), probe = document.createElement('span');
                    probe.style.cssText = `font: ${c.font}; word-spacing: ${c.wordSpacing}; white-space: pre;`
                      + 'position: absolute; visibility: hidden';
                    document.body.append(probe);
                    const widest = Math.max(...[...sel.options].map(o => { probe.textContent = o.text;
                      return probe.getBoundingClientRect().width; }));
                    probe.remove();
                    const room = sel.clientWidth - parseFloat(c.paddingLeft) - parseFloat(c.paddingRight) - 24;
                    const cell = sel.closest('td').getBoundingClientRect(), r = sel.getBoundingClientRect();
                    return [widest <= room, r.right <= cell.right + 0.5, widest, room]""", select)
                self.assertEqual(fit[:2], [True, True], fit)
                cells = s.execute(row_cells)
                self.assertEqual([ok for _, ok in cells], [True] * 5, cells)
                self.assertTrue(s.execute(table_in_card))
                screen_shot(f"round3-profiles-{locale}.png", env=s.env)
                press_when_there(s, "return document.querySelector('.proxy-edit-row .btn-ghost')", what="Cancel")

    def test_the_overview_counts_saved_images_and_a_stream_relays_the_reply(self):
        s = self.session()
        profile = s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"})["value"]["id"]
        request = {"workflowId": "whisk_generate_image", "inputText": "a fox\na boat\na tree", "profileIds": [profile],
                   "styleHint": None, "manualLoginTimeoutSec": None, "saveDir": None, "referenceImagePath": None,
                   "referenceTitleImagePath": None, "referenceSceneImagePath": None,
                   "referenceStyleImagePath": None}
        tasks = [s.invoke("add_queue_task", {"request": request})["value"]["id"] for _ in range(2)]

        def finished():
            found = [s.invoke("get_queue_task_detail", {"id": t})["value"] for t in tasks]
            return found if all(d["status"] in ("completed", "error", "stopped") for d in found) else None
        done = wait_until(finished, 180, what="the queued tasks")
        made = sum(len(d["result"]["image_paths"]) for d in done)
        self.assertEqual(made, 6)
        stat = ("return [...document.querySelectorAll('.dash-stat')].find(c => c.querySelector('.dash-stat-label')"
                "?.textContent === arguments[0])?.querySelector('.dash-stat-value')?.textContent ?? null")
        for locale, label in (("en", "Images produced"), ("vi", "Ảnh đã tạo")):
            with self.subTest(locale=locale):
                fresh_page(s, locale)
                open_screen(s, "dashboard", ".dash-stat-value")
                for rng in ("week", "all"):
                    press_when_there(s, "return document.querySelector(`.dash-range-tab[data-range=${arguments[0]}]`)",
                                     rng, what=f"the {rng} range")
                    wait_until(lambda: s.execute(stat, label) == str(made), 30, what=f"{label} = {made} ({rng})")
                screen_shot(f"round3-overview-{locale}.png", env=s.env)

        # the streamed run of a flow relays the text of its reply
        info = s.invoke("get_rest_api_info", {})["value"]
        if not info.get("running"):
            open_screen(s, "api", ".api-badge")
            press_when_there(s, "return document.querySelector('.api-header .toggle-switch')", what="the API switch")
            info = wait_until(lambda: (i := s.invoke("get_rest_api_info", {})["value"]).get("running") and i, 60,
                              what="the API running")
        call = urllib.request.Request(info["baseUrl"] + "/api/v1/flows/test-browser-search/stream", data=b"{}",
                                      method="POST", headers={"Content-Type": "application/json",
                                                              "Authorization": "Bearer " + info["apiKey"]})
        with urllib.request.urlopen(call, timeout=60) as reply:
            body = reply.read().decode()
        chunks = [json.loads(line[6:]) for line in body.split("\n") if line.startswith("data: {")]
        text = "".join(c["choices"][0]["delta"].get("content", "") for c in chunks)
        self.assertEqual(text, "Results for zodedaz\nhttps://duckduckgo.com/?q=zodedaz", body)
        self.assertTrue(body.endswith("data: [DONE]\n\n"), body)


if __name__ == "__main__":
    unittest.main()
