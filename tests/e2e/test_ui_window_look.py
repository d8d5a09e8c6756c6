"""The window as a new user meets it, at the default 800 x 600 and at 1280 x 800, driven with the mouse: every screen
styled when it is first opened, check boxes and radios that read right, a feedback button clear of every control,
Vietnamese text with its word spaces and one-line pills, store covers from https hosts, the signed-out store's way to
sign in, the runner after Stop, engine logos, the diagram's fit and grip, and the flow's recent runs."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from pointer import element, press_reachable, press_when_there  # noqa: E402
from screen import APP, Input, screen_shot  # noqa: E402
from test_account_window import StandinServer  # noqa: E402
from test_ui_window_pointer import PILL, TAB, worker_call  # noqa: E402

SIZES = ((800, 600), (1280, 800))
NAV = "return document.querySelector(`[data-nav=\"${arguments[0]}\"]`)"
FAB = ".feedback-fab"

# Per screen: what shows that it has drawn, then computed styles its own sheet gives (read as soon as it draws).
SCREENS = (
    ("dashboard", ".dash-stat-value", {".dash-stat-value": {"font-weight": "800"}}),
    ("runner", ".fp-create-ai-btn", {
        ".flow-picker-refresh-btn": {"border-top-width": "1px", "border-top-style": "solid", "font-size": "12px"},
        ".fp-import-btn": {"padding-left": "9px", "border-top-style": "solid", "font-size": "12px"},
        ".fp-create-ai-btn": {"padding-left": "9px", "border-top-width": "1px", "font-size": "12px"}}),
    ("execution", ".exec-row", {".exec-row": {"display": "grid", "border-top-left-radius": "10px"}}),
    ("library", ".library-mode", {".library-mode": {"display": "flex", "row-gap": "14px"}}),
    ("profiles", ".profiles-card", {".profiles-card": {"display": "flex", "row-gap": "12px"}}),
    ("proxies", ".profiles-header", {".profiles-header": {"display": "flex", "justify-content": "space-between"}}),
    ("store", ".store-section", {".store-section": {"display": "flex", "row-gap": "16px"}}),
    ("api", ".settings-vtab-btn", {
        ".settings-vtabs-nav": {"width": "120px", "flex-direction": "column"},
        ".settings-vtab-btn": {"flex-direction": "column", "align-items": "center"},
        ".settings-tab-body": {"display": "flex", "flex-direction": "column"}}),
    ("account", ".settings-group", {".settings-group": {"padding-top": "20px", "display": "flex"}}),
    ("settings", ".settings-vtab-btn", {
        ".settings-vtab-btn": {"font-size": "11px"}, ".settings-group-label": {"text-transform": "uppercase"}}),
)

STYLES = ("const out = {}; for (const [sel, props] of Object.entries(arguments[0])) {"
          " const el = document.querySelector(sel); out[sel] = {};"
          " for (const p of Object.keys(props)) out[sel][p] = el ? getComputedStyle(el).getPropertyValue(p) : null; }"
          "return out")

# The enabled controls that the feedback button covers: a press where both meet would reach the button.
COVERED = """
const fab = document.querySelector('.feedback-fab');
if (!fab) return ['no feedback button'];
const f = fab.getBoundingClientRect();
const out = [];
for (const el of document.querySelectorAll('button, input, select, textarea, a[href], [role=button], [role=switch]')) {
  if (fab.contains(el) || el.disabled || el.closest('[aria-hidden=true]')) continue;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  const left = Math.max(r.left, f.left), right = Math.min(r.right, f.right);
  const top = Math.max(r.top, f.top), bottom = Math.min(r.bottom, f.bottom);
  if (left >= right || top >= bottom) continue;
  const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
  if (hit && fab.contains(hit)) out.push((el.className || el.tagName) + ' ' + (el.textContent || '').trim().slice(0, 30));
}
return out"""
SCROLL_ALL_DOWN = ("for (const el of document.querySelectorAll('*')) {"
                   " if (el.scrollHeight > el.clientHeight + 1) el.scrollTop = el.scrollHeight; }")

# The gap a word space leaves, in em of the element's font: the width of the two words around the text's first space
# set together, less each word's own, measured in the element's own style. A range over the space alone is no
# measure: WebKit gives a part of a text its rectangle in whole pixels, so a 3.4 px space reads as 3 or 4 px as the
# line's start falls.
GAP = """
const gap = (el, text) => {
  const i = text.indexOf(' '), before = text.slice(0, i), after = text.slice(i + 1).split(' ')[0];
  const width = (t) => {
    const probe = document.createElement('span');
    probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre';
    probe.textContent = t;
    el.appendChild(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    return w;
  };
  return (width(before + ' ' + after) - width(before) - width(after)) / parseFloat(getComputedStyle(el).fontSize);
};
"""
# Word spaces and line breaks of what the screen shows: the first word space of each of the header's texts, and the
# status pills that wrap onto more than one line.
SPACES = GAP + """
const out = [];
for (const el of document.querySelectorAll('.workspace-header h1, .workspace-header h2, .workspace-header p')) {
  const node = [...el.childNodes].find(n => n.nodeType === 3 && n.textContent.includes(' '));
  if (node) out.push([node.textContent, gap(el, node.textContent)]);
}
return out"""
WRAPPED_PILLS = """
const pills = document.querySelectorAll('.chip, .badge, .exec-status, .exec-source, .runner-status-pill,'
  + ' .store-status-badge, .dash-range-tab, .profile-status-cell > *, [class*="-pill"], [class*="status-badge"]');
const out = [];
for (const p of pills) {
  const walk = document.createTreeWalker(p, NodeFilter.SHOW_TEXT), tops = new Set();
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!n.textContent.trim()) continue;
    const r = document.createRange(); r.selectNodeContents(n);
    for (const x of r.getClientRects()) if (x.width > 0) tops.add(Math.round(x.top));
  }
  if (tops.size > 1) out.push(p.className + ' ' + p.textContent.trim());
}
return out"""


def set_size(s, width, height):
    s.request("POST", f"/session/{s.session}/window/rect", {"width": width, "height": height})
    wait_until(lambda: s.execute("return [innerWidth, innerHeight]") == [width, height], 20,
               what=f"a {width} x {height} window")


def fresh_page(s, locale="en", theme="light"):
    """Reloads the page with the language and theme stored as the user's choice: no chunk of a screen is loaded."""
    s.execute("localStorage.setItem('zodedaz.locale', JSON.stringify({state: {locale: arguments[0]}, version: 0}));"
              "localStorage.setItem('zodedaz.theme', JSON.stringify({state: {mode: arguments[1]}, version: 0}))",
              locale, theme)
    s.navigate(s.url())
    wait_until(lambda: s.execute("return document.documentElement.lang === arguments[0]"
                                 " && !!document.querySelector('.corvane-shell .sidebar .nav-btn')", locale), 60,
               what=f"the shell in {locale}")


def open_screen(s, nav, ready):
    press_when_there(s, NAV, nav, what=f"the {nav} entry")
    wait_until(lambda: s.execute("return !!document.querySelector(arguments[0])", ready), 30, what=f"{nav}: {ready}")


def luminance(s, el, prop):
    return s.execute("const c = getComputedStyle(arguments[0]).getPropertyValue(arguments[1]).match(/[\\d.]+/g)"
                     ".map(Number); return (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255", el, prop)


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class WindowLook(unittest.TestCase):
    def session(self, **kwargs):
        s = AppSession(APP, extra_env={"STANDIN_SEED_HISTORY": "30"}, **kwargs)
        self.addCleanup(s.stop)
        s.start()
        wait_until(lambda: s.execute("return !!document.querySelector('.corvane-shell .sidebar .nav-btn')"), 60,
                   what="the shell")
        return s

    def test_every_screen_is_styled_when_first_opened(self):
        s = self.session()
        set_size(s, *SIZES[0])
        for nav, ready, expected in SCREENS:
            with self.subTest(screen=nav):
                fresh_page(s)
                open_screen(s, nav, ready)
                self.assertEqual(s.execute(STYLES, expected), expected)
                screen_shot(f"look-first-{nav}.png", env=s.env)

    def test_controls_read_right_at_800_by_600_light(self):
        self.controls_read_right(*SIZES[0], "light")

    def test_controls_read_right_at_800_by_600_dark(self):
        self.controls_read_right(*SIZES[0], "dark")

    def test_controls_read_right_at_1280_by_800_light(self):
        self.controls_read_right(*SIZES[1], "light")

    def test_controls_read_right_at_1280_by_800_dark(self):
        self.controls_read_right(*SIZES[1], "dark")

    def controls_read_right(self, width, height, theme):
        """Each screen in both languages: no control under the feedback button (also with every list scrolled to
        its end), pills on one line, word spaces of about a quarter em, and the check boxes."""
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Hồ sơ chính", "browserType": "chrome-cdp"}))
        set_size(s, width, height)
        for locale in ("en", "vi"):
            fresh_page(s, locale, theme)
            for nav, ready, _ in SCREENS:
                with self.subTest(size=(width, height), theme=theme, locale=locale, screen=nav):
                    open_screen(s, nav, ready)
                    self.assertEqual(s.execute(COVERED), [])
                    self.assertEqual(s.execute(WRAPPED_PILLS), [])
                    for text, space in s.execute(SPACES):
                        self.assertGreater(space, 0.22, text)
                    if (width, theme) == (800, "light") or nav in ("dashboard", "profiles", "api"):
                        screen_shot(f"look-{nav}-{width}-{theme}-{locale}.png", env=s.env)
                    s.execute(SCROLL_ALL_DOWN)
                    self.assertEqual(s.execute(COVERED), [])
            with self.subTest(size=(width, height), theme=theme, locale=locale, part="check boxes"):
                self.check_boxes(s, theme, f"{width}-{theme}-{locale}")
            if locale == "vi":
                open_screen(s, "dashboard", ".dash-range-tab")
                labels = s.execute("return [[...document.querySelectorAll('.dash-range-tab')].map(t =>"
                                   " t.textContent), [...document.querySelectorAll('.dash-stat-label')]"
                                   ".map(l => l.textContent)]")
                self.assertEqual(labels[0][-1], "Tất cả")
                self.assertIn("Workflow đang có", labels[1])
                open_screen(s, "profiles", ".profile-name-text")
                bold = s.execute(GAP + "const el = [...document.querySelectorAll('.profile-name-text *,"
                                 " .profile-name-text')].find(e => e.childNodes[0]?.nodeType === 3"
                                 " && e.childNodes[0].textContent === 'Hồ sơ chính');"
                                 "return [gap(el, 'Hồ sơ chính'), getComputedStyle(el).fontWeight]")
                self.assertGreater(bold[0], 0.22, bold)

    def check_boxes(self, s, theme, tag):
        """The run form's two boxes: the unticked one drawn empty on the surface, the ticked one in the accent; a
        press flips the look with the state."""
        open_screen(s, "runner", ".fp-gallery-card")
        press_when_there(s, "return document.querySelector('[data-flow-id=\"test-browser-search\"] .fp-gallery-body')",
                         what="the flow card")
        boxes = "document.querySelectorAll('.fp-headless-row input[type=checkbox]')"
        wait_until(lambda: s.execute(f"return {boxes}.length") > 1, 30, what="the run form's boxes")
        states = s.execute(f"return [...{boxes}].map(b => b.checked)")
        refs = [element(s, f"return {boxes}[{i}]") for i in range(len(states))]
        surface = s.execute("return getComputedStyle(document.documentElement).getPropertyValue('--surface').trim()")
        for ref, checked in zip(refs, states):
            look = s.execute("const c = getComputedStyle(arguments[0]);"
                             "return [c.backgroundColor, c.borderTopWidth, c.width]", ref)
            if checked:
                self.assertEqual(look[0], "rgb(240, 180, 41)", tag)
            else:
                bright = luminance(s, ref, "background-color")
                self.assertTrue(bright > 0.9 if theme == "light" else bright < 0.2, (tag, look, surface))
        screen_shot(f"look-checkboxes-{tag}.png", env=s.env)
        unticked = next(r for r, c in zip(refs, states) if not c)
        press_reachable(s, unticked, what="the unticked box")
        wait_until(lambda: s.execute("return arguments[0].checked", unticked), 5, what="the box ticked")
        wait_until(lambda: s.execute("return getComputedStyle(arguments[0]).backgroundColor", unticked)
                   == "rgb(240, 180, 41)", 5, what="the ticked box in the accent")
        press_reachable(s, unticked, what="the ticked box")
        wait_until(lambda: not s.execute("return arguments[0].checked", unticked), 5, what="the box unticked")

    def test_the_wizards_next_is_reachable_at_the_default_size(self):
        # a first start: the wizard's Next is reachable by the pointer at 800 x 600
        s = self.session(onboarded=False)
        set_size(s, *SIZES[0])
        nxt = wait_until(lambda: element(s, "return document.querySelector('.ob-btn-primary')"), 60, what="Next")
        self.assertEqual(s.execute(COVERED), [])
        self.assertTrue(s.execute("const r = arguments[0].getBoundingClientRect();"
                                  "return arguments[0].contains(document.elementFromPoint(r.right - 4, r.bottom - 4))",
                                  nxt))
        screen_shot("look-wizard-800.png", env=s.env)

    def test_rerun_dialog_radios_read_as_one_choice(self):
        s = self.session()
        set_size(s, *SIZES[0])
        open_screen(s, "execution", ".exec-row")
        press_when_there(s, "return [...document.querySelectorAll('.exec-row')].find(r =>"
                            " r.querySelector('.exec-status-done')) ?? null", what="a finished run")
        press_when_there(s, "return document.querySelector('.exec-rerun')", what="Re-run")
        wait_until(lambda: s.execute("return document.querySelectorAll('input[type=radio]').length") > 1, 20,
                   what="the re-run choices")
        looks = s.execute("return [...document.querySelectorAll('input[type=radio]')]"
                          ".map(r => [r.checked, getComputedStyle(r).backgroundColor])")
        self.assertEqual(sum(1 for checked, _ in looks if checked), 1, looks)
        for checked, background in looks:
            self.assertEqual(background == "rgb(240, 180, 41)", checked, looks)
        screen_shot("look-rerun-radios.png", env=s.env)

    def test_images_from_https_hosts_pass_the_content_policy(self):
        s = self.session()
        # an image from an https host, then one from a plain-http host the policy refuses: the refusal of the second
        # is the sign that the first one's check is over
        seen = s.execute_async("""
            const done = arguments[arguments.length - 1], blocked = [];
            document.addEventListener('securitypolicyviolation', (e) => {
              blocked.push(e.blockedURI);
              if (e.blockedURI.startsWith('http://cover.invalid')) done(blocked);
            });
            for (const src of ['https://store.invalid/covers/a.png', 'http://cover.invalid/b.png']) {
              const img = new Image(); img.src = src; document.body.appendChild(img);
            }""")
        self.assertEqual([u for u in seen if u.startswith("https:")], [], seen)
        self.assertTrue(any(u.startswith("http://cover.invalid") for u in seen), seen)


def drag(s, ref, dx, dy, dx0=0, dy0=0):
    """Presses at the element's centre (plus an offset), moves the mouse by (dx, dy) in steps, releases it."""
    s.execute("arguments[0].scrollIntoView({block: 'nearest'})", ref)
    steps = [{"type": "pointerMove", "duration": 0, "origin": ref, "x": dx0, "y": dy0},
             {"type": "pointerDown", "button": 0}]
    steps += [{"type": "pointerMove", "duration": 30, "origin": "pointer", "x": dx // 6, "y": dy // 6}
              for _ in range(6)]
    steps += [{"type": "pointerUp", "button": 0}]
    s.request("POST", f"/session/{s.session}/actions", {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
    s.request("DELETE", f"/session/{s.session}/actions")


ZOOM = ("const m = getComputedStyle(document.querySelector(arguments[0] + ' .react-flow__viewport')).transform;"
        "return m === 'none' ? 1 : Math.round(Number(m.match(/matrix\\(([^,]+)/)[1]) * 1000) / 1000")
RECT = "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]"


def settled_rect(s, script):
    """The element's rectangle once the view has fitted: the same on two reads 0.3 s apart."""
    seen = []

    def still():
        seen.append(s.execute(RECT, element(s, script)))
        return len(seen) > 1 and seen[-1] == seen[-2] and seen[-1]
    return wait_until(still, 20, interval=0.3, what="the view to settle")
# The cards of a canvas that lie outside its area (the preview's cards, or the live view's).
OUTSIDE = """
const wrap = document.querySelector(arguments[0]);
if (!wrap) return null;
const area = wrap.getBoundingClientRect();
const cards = [...document.querySelectorAll(arguments[0] + ' .rnv-card, ' + arguments[0] + ' .rnv-grp')];
if (cards.length < arguments[1]) return null;
return cards.filter(c => { const r = c.getBoundingClientRect();
  return r.left < area.left - 1 || r.top < area.top - 1 || r.right > area.right + 1 || r.bottom > area.bottom + 1; })
  .map(c => c.textContent.slice(0, 30))"""


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class WindowFlows(unittest.TestCase):
    def session(self, extra_env=None):
        s = AppSession(APP, extra_env={"STANDIN_SEED_HISTORY": "30", **(extra_env or {})})
        self.addCleanup(s.stop)
        s.start()
        wait_until(lambda: s.execute("return !!document.querySelector('.flow-picker-root .fp-toolbar')"), 60,
                   what="the flow catalogue")
        set_size(s, *SIZES[0])
        return s

    def open_detail(self, s, flow_id):
        press_when_there(s, f"return document.querySelector('[data-flow-id=\"{flow_id}\"] .fp-gallery-body')",
                         what="the flow card")
        wait_until(lambda: s.execute("return !!document.querySelector('.fp-run-btn')"), 30, what="the run form")

    def test_detail_diagram_runs_and_profiles(self):
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        self.assertIn("value", s.invoke("create_profile", {"name": "Ads", "browserType": "adspower"}))
        press_when_there(s, "return document.querySelector('.flow-picker-refresh-btn')", what="Refresh")
        self.open_detail(s, "test-browser-search")

        # the preview opens no smaller than the zoom at which its labels read (0.75), with the flow's top in view:
        # the rest of the six-node flow is a pan away, at 1280 x 800 and in the 372 px area of 800 x 600 alike
        for size in (SIZES[1], SIZES[0]):
            set_size(s, *size)
            wait_until(lambda: s.execute(ZOOM, ".fp-right") == 0.75, 30, what=f"the opening zoom at {size}")
            wait_until(lambda: s.execute(OUTSIDE, ".fp-right .react-flow", 6) is not None, 30, what="the cards")
            outside = s.execute(OUTSIDE, ".fp-right .react-flow", 6)
            self.assertFalse(any(text.startswith("Open browser") for text in outside), outside)
            screen_shot(f"look-flow-detail-{size[0]}.png", env=s.env)
        # the recent runs are the Runs screen's rows
        row = wait_until(lambda: element(s, "return document.querySelector('.exec-flow-list .exec-row')"), 30,
                         what="a recent run")
        parts = s.execute("return [...arguments[0].children].map(c => c.className || c.firstElementChild?.className)"
                          ".slice(0, 5)", row)
        self.assertEqual([p.split()[0] for p in parts], ["exec-status", "exec-name", "exec-source", "exec-time",
                                                         "exec-duration"])
        look = s.execute("const c = getComputedStyle(arguments[0]);"
                         "return [c.display, c.borderTopLeftRadius, c.fontSize, c.paddingTop]", row)
        self.assertEqual(look, ["grid", "10px", "13px", "10px"])
        self.assertEqual(s.execute("const r = arguments[0]; return r.scrollWidth <= r.clientWidth + 1", row), True)

        # the profile picker draws each engine's logo, not a letter
        wait_until(lambda: element(s, "return document.querySelector('.fp-profile-summary svg[data-engine]')"), 20,
                   what="the summary's logo")
        press_when_there(s, "return document.querySelector('.fp-profile-summary .fp-profile-change')",
                         what="the profile summary")
        logos = wait_until(lambda: s.execute("return [...document.querySelectorAll('.fp-profile-card')]"
                                             ".map(c => c.querySelector('svg')?.dataset.engine ?? c.textContent)")
                           or None, 20, what="the profile cards")
        self.assertIn("chrome-cdp", logos)
        self.assertIn("adspower", logos)
        screen_shot("look-flow-detail-800-profiles.png", env=s.env)
        s.navigate(s.url())  # the profiles screen lists what the shell loaded at its start
        open_screen(s, "profiles", ".profile-name-text")
        self.assertEqual(sorted(s.execute("return [...document.querySelectorAll('.profile-icon svg')]"
                                          ".map(l => l.dataset.engine)")), ["adspower", "chrome-cdp"])

    def test_group_header_of_the_preview_drags_by_its_grip_only(self):
        s = self.session()
        set_size(s, *SIZES[1])
        self.open_detail(s, "price-watch-loop")
        header = "return document.querySelector('.fp-right .rnv-grp')"
        wait_until(lambda: element(s, header), 20, what="the group header")
        before = settled_rect(s, header)
        drag(s, element(s, "return document.querySelector('.fp-right .rnv-grp .rnv-grp-label')"), 60, 40)
        self.assertEqual(s.execute(RECT, element(s, header)), before)
        drag(s, element(s, "return document.querySelector('.fp-right .rnv-grp .rnv-grp-drag')"), 60, 40)
        after = wait_until(lambda: (r := s.execute(RECT, element(s, header))) != before and r, 10,
                           what="the header moved by its grip")
        self.assertGreater(after[0] - before[0], 10)
        self.assertGreater(after[1] - before[1], 5)
        screen_shot("look-preview-dragged.png", env=s.env)

    def test_live_canvas_fits_and_the_run_ends_as_its_events_say(self):
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        press_when_there(s, "return document.querySelector('.flow-picker-refresh-btn')", what="Refresh")
        self.open_detail(s, "test-browser-search")
        press_when_there(s, "return document.querySelector('.fp-run-btn')", what="the Run button")
        wait_until(lambda: s.execute(OUTSIDE, ".runner-cv-wrap", 6) is not None, 30, what="the live view")
        self.assertTrue(0.55 <= s.execute(ZOOM, ".runner-cv-wrap") <= 0.9)
        wait_until(lambda: "is-done" in s.execute(PILL), 60, what="the run to finish")
        # the view followed the run; with the screenshots hidden a larger window fits it again, the whole flow in
        # view at 0.55 or more (with each card's screenshot the column is taller than 800 px at that zoom)
        press_when_there(s, "return [...document.querySelectorAll('.runner-toolbar .runner-btn')]"
                            ".find(b => b.textContent.includes('Hide SS')) ?? null", what="Hide SS")
        set_size(s, *SIZES[1])
        wait_until(lambda: s.execute(OUTSIDE, ".runner-cv-wrap", 6) == [], 30, what="the whole flow in the live view")
        self.assertTrue(0.55 <= s.execute(ZOOM, ".runner-cv-wrap") <= 0.9)
        press_when_there(s, TAB, "Browser", what="the Browser tab")
        wait_until(lambda: element(s, "return document.querySelector('.runner-browser img')"), 20,
                   what="the last screenshot")
        self.assertIsNone(element(s, "return document.querySelector('.runner-live-badge')"))
        screen_shot("look-live-done.png", env=s.env)

    def test_stop_shows_the_runs_closing_status(self):
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Main", "browserType": "chrome-cdp"}))
        worker_call(s, "POST", "/__standin/faults", {"node_delay_ms": 1500})
        press_when_there(s, "return document.querySelector('.flow-picker-refresh-btn')", what="Refresh")
        self.open_detail(s, "test-browser-search")
        press_when_there(s, "return document.querySelector('.fp-run-btn')", what="the Run button")
        press_when_there(s, TAB, "Browser", what="the Browser tab")
        wait_until(lambda: element(s, "return document.querySelector('.runner-live-badge')"), 30,
                   what="the live picture")
        press_when_there(s, "return document.querySelector('.runner-toolbar .runner-btn.danger:not(:disabled)')",
                         what="Stop")
        wait_until(lambda: "is-error" in s.execute(PILL), 30, what="the closing status")
        self.assertIn("Error", s.execute("return document.querySelector('.runner-status-pill').textContent"))
        self.assertIsNone(element(s, "return document.querySelector('.runner-live-badge')"))
        screen_shot("look-after-stop.png", env=s.env)


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class StoreSignIn(unittest.TestCase):
    def setUp(self):
        self.server = StandinServer()
        self.addCleanup(self.server.stop)
        s = self.s = AppSession(APP, extra_env={"ZODEDAZ_SERVER_URL": self.server.base})
        s.start_keyring()
        self.addCleanup(s.stop)
        s.start()
        wait_until(lambda: s.execute("return !!document.querySelector('.corvane-shell .sidebar .nav-btn')"), 60,
                   what="the shell")
        set_size(s, *SIZES[0])
        self.ui = Input(s)

    def sign_in_from_the_store(self):
        s = self.s
        open_screen(s, "store", ".store-error")
        wait_until(lambda: "Chưa đăng nhập." in (self.ui.text_of(".store-error") or ""), 30, what="signed out")
        self.assertIsNone(element(s, "return [...document.querySelectorAll('.store-error button')]"
                                     ".find(b => !b.classList.contains('store-sign-in-btn')) ?? null"))
        press_when_there(s, "return document.querySelector('.store-error .store-sign-in-btn')", what="Sign in")
        self.ui.type(".auth-gate input[name=email]", "demo@zodedaz.test")
        self.ui.type(".auth-gate input[name=password]", "demo-pass")
        press_when_there(s, "return document.querySelector('.auth-gate-submit')", what="the dialog's submit")
        wait_until(lambda: s.execute("return !document.querySelector('.auth-gate')"), 30, what="the dialog closed")
        wait_until(lambda: element(s, "return document.querySelector('.store-card[data-slug=\"gmail-cleaner\"]')"),
                   30, what="the catalogue after signing in")
        self.assertIsNone(element(s, "return document.querySelector('.store-error')"))

    def test_signed_out_store_leads_to_sign_in_and_what_follows_needs_no_restart(self):
        s = self.s
        self.sign_in_from_the_store()
        screen_shot("look-store-signed-in.png", env=s.env)
        # an older version installed: after signing out and in again the banner shows at once
        self.assertIn("value", s.invoke("store_install_flow", {"slug": "gmail-cleaner", "version": "1.0.0",
                                                                "overwrite": True}))
        open_screen(s, "account", ".account-logout-btn")
        press_when_there(s, "return document.querySelector('.account-logout-btn')", what="Sign out")
        wait_until(lambda: element(s, "return document.querySelector('.account-login-btn')"), 30, what="signed out")
        self.sign_in_from_the_store()
        wait_until(lambda: element(s, "return document.querySelector('.store-update-banner')"), 30,
                   what="the update banner")

        # the detail panel follows an update and a restore without being reopened
        self.assertEqual(s.invoke("save_flow_meta", {"flowId": "gmail-cleaner", "title": "My own edit",
                                                     "description": None, "tags": [], "coverImage": None}),
                         {"value": None})
        press_when_there(s, "return document.querySelector('.store-refresh-btn:not(:disabled)')", what="Refresh")
        press_when_there(s, "return document.querySelector('.store-card[data-slug=\"gmail-cleaner\"]')",
                         what="the card")
        self.ui.wait_text(".store-install-btn", "Update")
        self.ui.wait_text(".store-installed-version", "Installed 1.0.0")
        self.assertIsNone(element(s, "return document.querySelector('.store-backup-restore-btn')"))
        press_when_there(s, "return document.querySelector('.store-install-btn:not(:disabled)')", what="Update")
        press_when_there(s, "return document.querySelector('.store-overwrite-btn:not(:disabled)')", what="Overwrite")
        self.ui.wait_text(".store-installed-version", "Installed 1.1.0")
        self.ui.wait_text(".store-install-btn", "Installed")
        restore = wait_until(lambda: element(s, "return document.querySelector('.store-backup-restore-btn')"), 20,
                             what="the backup the update kept")
        screen_shot("look-store-detail-updated.png", env=s.env)
        press_reachable(s, restore, what="Restore")
        wait_until(lambda: s.invoke("load_flow_file", {"flowId": "gmail-cleaner"})["value"]["title"] == "My own edit",
                   30, what="the restored edit")
        backups = s.invoke("store_list_backups", {"slug": "gmail-cleaner"})["value"]
        shown = "return [...document.querySelectorAll('.store-backup-row .store-version-tag')].map(t => t.textContent)"
        # the file is the restored 1.0.0, though the install record still names 1.1.0
        self.ui.wait_text(".store-installed-version", "Installed 1.0.0")
        wait_until(lambda: s.execute(shown) == [b["version"] for b in backups], 20, what="the backups as they are now")
        screen_shot("look-store-detail-restored.png", env=s.env)
