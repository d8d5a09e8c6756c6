"""What the screen tests share: the built app, where their pictures go, and real WebDriver input on one session
(element lookup, pointer clicks, key events), as a person would use the window."""
import os
import subprocess
import sys

from harness import WebDriverError, wait_until

BUILD = os.environ.get("CORVANE_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.environ.get("CORVANE_APP") or os.path.join(BUILD, "src", "entry", "corvane-app")
ARTEFACTS = os.path.join(BUILD, "e2e-artefacts")
# The W3C WebDriver key of an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

CLOSE_TOASTS = "document.querySelectorAll('.toast .toast-close').forEach(b => b.click())"
# Toasts go through their close buttons: a toast node taken out behind React's back makes the stack's next change
# throw, and the whole window goes blank.
REMOVE_TOASTS = CLOSE_TOASTS
# True once the store's detail panel and its overlay are off the screen.
STORE_PANEL_GONE = "return !document.querySelector('.store-detail-overlay')"
# The element at the centre of arguments[0] and its ancestors, as "tag.class" from the top one down.
WHAT_COVERS = """
const target = document.querySelector(arguments[0]);
if (!target) return 'no element matches';
const r = target.getBoundingClientRect();
const x = r.left + r.width / 2, y = r.top + r.height / 2;
const name = (e) => e.tagName.toLowerCase() + [...e.classList].map((c) => '.' + c).join('');
const chain = [];
for (let e = document.elementFromPoint(x, y); e && e !== document.body; e = e.parentElement) chain.unshift(name(e));
return `(${Math.round(x)}, ${Math.round(y)}) ${chain.join(' > ') || 'nothing'}`;
"""


def screen_shot(name, env=None):
    """The whole X screen, as a person sees it (WebDriver's page capture stalls on an idle page)."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    path = os.path.join(ARTEFACTS, name)
    subprocess.run(["import", "-window", "root", path], check=False, timeout=30, env=env)
    return path


def page_shot(session, name):
    """The window's own page through WebDriver; a stalled capture is reported, not failed (a picture is a by-product)."""
    os.makedirs(ARTEFACTS, exist_ok=True)
    try:
        return session.screenshot(os.path.join(ARTEFACTS, name), attempts=1)
    except Exception as error:  # noqa: BLE001
        print(f"screenshot {name} skipped: {error}", file=sys.stderr)
        return None


def start_in_english(session, timeout=60):
    """Starts the window, waits for the shell, and reloads it with English chosen."""
    session.start()
    wait_until(lambda: session.execute("return !!document.querySelector('.corvane-shell .sidebar')"), timeout,
               what="the shell")
    session.execute("localStorage.setItem('zodedaz.locale', JSON.stringify({state: {locale: 'en'}, version: 0}))")
    session.navigate(session.url())
    # the language is set before the shell draws: wait for both
    wait_until(lambda: session.execute("return document.documentElement.lang === 'en'"
                                       " && !!document.querySelector('.corvane-shell .sidebar .nav-btn')"), timeout,
               what="the English shell")
    return session


class Input:
    """Real input on one session. `before_click` runs first in the page, e.g. to clear toasts over a footer."""

    def __init__(self, session, before_click=None, timeout=30):
        self.s = session
        self.before_click = before_click
        self.timeout = timeout

    def _element_path(self, ref):
        return f"/session/{self.s.session}/element/{ref}"

    def find(self, selector, timeout=None):
        found = {}

        def look():
            try:
                found["e"] = self.s.request("POST", f"/session/{self.s.session}/element",
                                            {"using": "css selector", "value": selector})[ELEMENT]
                return True
            except Exception:
                return False
        wait_until(look, timeout or self.timeout, what=selector)
        return found["e"]

    def click(self, selector, attempts=5):
        """Clicks the element; one that a render replaced between lookup and click is looked up again."""
        for attempt in range(attempts):
            if self.before_click:
                self.s.execute(self.before_click)
            try:
                self.s.request("POST", self._element_path(self.find(selector)) + "/click", {})
                return
            except WebDriverError as error:
                if "element click intercepted" in str(error):
                    raise WebDriverError(f"{error}\n{self.intercepted(selector)}") from None
                if "stale element reference" not in str(error) or attempt + 1 == attempts:
                    raise

    def intercepted(self, selector):
        """What covers the element's centre, with a picture of the screen (WebDriver's error names nothing)."""
        name = "intercepted-" + "".join(c if c.isalnum() else "-" for c in selector).strip("-") + ".png"
        try:
            seen = self.s.execute(WHAT_COVERS, selector)
        except WebDriverError as error:
            seen = f"(the page did not say: {error})"
        return f"at the click point of {selector}: {seen}; screen in {screen_shot(name, env=self.s.env)}"

    def type(self, selector, text):
        self.s.request("POST", self._element_path(self.find(selector)) + "/value", {"text": text})

    def hover(self, selector):
        self.s.request("POST", f"/session/{self.s.session}/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "x": 0, "y": 0,
                         "origin": {ELEMENT: self.find(selector)}}]}]})

    def text_of(self, selector):
        return self.s.execute("return document.querySelector(arguments[0])?.textContent ?? null", selector)

    def wait_text(self, selector, expected, timeout=None):
        wait_until(lambda: self.text_of(selector) == expected, timeout or self.timeout,
                   what=f"{selector} = {expected!r}")
