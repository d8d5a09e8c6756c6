"""The shell as a user meets it, with the mouse: a clean start in both languages, an error notice closed by its
button, the shell's texts after choosing Vietnamese, and every sidebar entry leading to a built screen."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from pointer import element, press_reachable  # noqa: E402
from screen import APP, screen_shot, start_in_english  # noqa: E402
from test_ui_shell import LABELS as NAV_LABELS, NAV_KEYS  # noqa: E402

# Per language: the notice's close and copy buttons, the feedback dialog.
TEXTS = {
    "en": {"close": "Close", "copy": "Copy the error text",
           "feedback": "Bug report / Feedback", "cancel": "Cancel", "send": "Send"},
    "vi": {"close": "Đóng", "copy": "Chép nội dung lỗi",
           "feedback": "Báo lỗi / Góp ý", "cancel": "Huỷ", "send": "Gửi"},
}
# The shell's error notice keeps this title in both languages.
ERROR_TITLE = "Có lỗi xảy ra"
# What the shell loads at start; the page asked first, so these answer after the page's own calls were posted.
START_UP_COMMANDS = ["get_profile_settings", "list_library_items", "list_profiles", "list_workflows",
                     "get_rest_api_info", "get_queue_snapshot", "list_flow_files", "list_open_browsers"]

TOASTS = ("return [...document.querySelectorAll('.toast')].map(t => [t.className,"
          " t.querySelector('.toast-title')?.textContent, t.querySelector('.toast-detail')?.textContent ?? null])")
NAV_TITLES = "return [...document.querySelectorAll('.nav-btn')].map(b => [b.dataset.nav, b.title])"
# The current screen has drawn into the workspace (its code loads on its first opening): its column or host holds
# something besides an empty card, or, for a screen without one, the workspace holds more than the page header.
SCREEN_DRAWN = ("const w = document.querySelector('.workspace');"
                " const holder = w && w.querySelector('.left-column, .right-column, .runner-host');"
                " return holder ? !!holder.querySelector(':scope > :not(.content-card), :scope > .content-card > *')"
                " : !!(w && w.querySelector(':scope > :not(.workspace-header)'))")


def by_selector(session, selector):
    return element(session, "return document.querySelector(arguments[0])", selector)


def press_selector(session, selector, timeout=30):
    ref = wait_until(lambda: by_selector(session, selector), timeout, what=selector)
    press_reachable(session, ref, timeout=timeout, what=selector)


def reload_in(session, locale):
    session.execute("localStorage.setItem('zodedaz.locale', JSON.stringify({state: {locale: arguments[0]},"
                    " version: 0}))", locale)
    session.navigate(session.url())
    wait_until(lambda: session.execute("return document.documentElement.lang") == locale
               and session.execute("return !!document.querySelector('.corvane-shell .sidebar .nav-btn')"), 60,
               what=f"the shell in {locale}")


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class ShellTexts(unittest.TestCase):
    def session(self):
        s = start_in_english(AppSession(APP))
        self.addCleanup(s.stop)
        return s

    def test_start_up_shows_no_error_notice_in_either_language(self):
        s = self.session()
        for locale in ("en", "vi"):
            with self.subTest(locale=locale):
                reload_in(s, locale)
                # The page's start-up loads are these commands: each answers a value, so none of them raises a
                # notice, and none is up.
                for cmd in START_UP_COMMANDS:
                    self.assertIn("value", s.invoke(cmd), cmd)
                screen_shot(f"shell-start-{locale}.png")
                self.assertEqual([t for t in s.execute(TOASTS) if "is-error" in t[0]], [])
                self.assertEqual([label for _, label in s.execute(NAV_TITLES)], NAV_LABELS[locale])

    def test_an_error_notice_closes_by_a_pointer_press_on_its_button(self):
        s = self.session()
        # The library listing fails once its output folder is a file: each start then shows the error notice.
        out_dir = os.path.join(s.home, "outputs")
        os.makedirs(out_dir)
        self.assertNotIn("error", s.invoke("set_output_dir", {"outputDir": out_dir}))
        shutil.rmtree(out_dir)
        with open(out_dir, "w") as f:
            f.write("not a folder")
        expected = s.invoke("list_library_items").get("error")
        self.assertTrue(expected)

        for locale in ("en", "vi"):
            with self.subTest(locale=locale):
                reload_in(s, locale)
                notice = wait_until(lambda: [t for t in s.execute(TOASTS) if t[2] == expected], 30,
                                    what="the error notice")
                self.assertEqual(notice, [["toast is-error", ERROR_TITLE, expected]])
                buttons = s.execute("const t = [...document.querySelectorAll('.toast.is-error')].pop();"
                                    "return [t.querySelector('.toast-close').title,"
                                    " t.querySelector('.toast-copy').title]")
                self.assertEqual(buttons, [TEXTS[locale]["close"], TEXTS[locale]["copy"]])
                screen_shot(f"shell-error-notice-{locale}.png")

                press_selector(s, ".toast.is-error .toast-close")
                wait_until(lambda: not [t for t in s.execute(TOASTS) if t[2] == expected], 30,
                           what="the notice gone")
                screen_shot(f"shell-error-notice-closed-{locale}.png")

    def test_choosing_vietnamese_turns_the_sidebar_and_dialog_buttons(self):
        s = self.session()
        self.assertEqual([label for _, label in s.execute(NAV_TITLES)], NAV_LABELS["en"])
        press_selector(s, ".nav-btn[data-nav=settings]")
        press_selector(s, "[data-tab=appearance]")
        press_selector(s, ".lang-option[data-locale=vi]")
        wait_until(lambda: s.execute("return document.documentElement.lang") == "vi", 30, what="the Vietnamese page")
        self.assertEqual([label for _, label in s.execute(NAV_TITLES)], NAV_LABELS["vi"])

        press_selector(s, ".feedback-fab")
        wait_until(lambda: by_selector(s, ".feedback-send"), 30, what="the feedback dialog")
        footer = s.execute("return [document.querySelector('.modal-footer .btn-secondary').textContent.trim(),"
                           " document.querySelector('.feedback-send').textContent.trim(),"
                           " document.querySelector('[role=dialog] h3')?.textContent]")
        self.assertEqual(footer, [TEXTS["vi"]["cancel"], TEXTS["vi"]["send"], TEXTS["vi"]["feedback"]])
        screen_shot("shell-vi-feedback-dialog.png")
        press_selector(s, ".modal-footer .btn-secondary")
        wait_until(lambda: not by_selector(s, ".feedback-send"), 30, what="the dialog closed")
        screen_shot("shell-vi-sidebar.png")

    def test_every_sidebar_entry_opens_a_built_screen(self):
        s = self.session()
        for nav in NAV_KEYS:
            with self.subTest(nav=nav):
                press_selector(s, f".nav-btn[data-nav={nav}]")
                wait_until(lambda: "active" in s.execute(
                    "return document.querySelector(arguments[0]).className", f".nav-btn[data-nav={nav}]"), 30,
                    what=f"{nav} marked active")
                wait_until(lambda: s.execute(SCREEN_DRAWN), 30, what=f"the {nav} screen drawn")
                # A screen still waiting for its work says so in one line; none should be left.
                pending = s.execute("return [...document.querySelectorAll('.screen-pending')]"
                                    ".map(p => p.textContent)")
                self.assertTrue(all(p == "This screen is not available yet." for p in pending), pending)
                self.assertEqual(pending, [])


if __name__ == "__main__":
    unittest.main()
