"""What a new user meets at the default 800 x 600, driven with the mouse in both languages: the Overview's workflow
figure against the flows the Workflows screen lists, a profile renamed inside its card, the Workflows screen in the
app's face, and a store flow changed on this machine that the store panel can still bring back."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from pointer import element, move_to, press_when_there  # noqa: E402
from screen import APP, REMOVE_TOASTS, Input, screen_shot  # noqa: E402
from test_account_window import StandinServer  # noqa: E402
from test_ui_window_look import fresh_page, open_screen, set_size  # noqa: E402

WIDTH, HEIGHT = 800, 600
WORKFLOWS_LABEL = {"en": "Workflows", "vi": "Workflow đang có"}
# The value of the Overview's stat card whose label is arguments[0], or null.
STAT = ("const card = [...document.querySelectorAll('.dash-stat')].find(c =>"
        " c.querySelector('.dash-stat-label')?.textContent === arguments[0]);"
        "return card?.querySelector('.dash-stat-value')?.textContent ?? null")
CARDS = "return document.querySelectorAll('.fp-gallery-card').length"
# The right edges of the profiles table, its card and the card's scroll width against its width.
TABLE_IN_CARD = ("const t = document.querySelector('.profiles-table').getBoundingClientRect();"
                 "const card = document.querySelector('.profiles-card');"
                 "const c = card.getBoundingClientRect();"
                 "return {table: t.right, card: c.right, scroll: card.scrollWidth, width: card.clientWidth}")
FIRST_FAMILY = ("return [...document.querySelectorAll(arguments[0])].filter(e => e.offsetWidth > 0).map(e =>"
                " getComputedStyle(e).fontFamily.split(',')[0].trim().replace(/[\"']/g, ''))")
PANEL_TEXTS = {"en": ("Update", "Modified locally"), "vi": ("Cập nhật", "Đã sửa trên máy")}


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class NewUserRoad(unittest.TestCase):
    def session(self, **kwargs):
        s = AppSession(APP, **kwargs)
        self.addCleanup(s.stop)
        s.start()
        set_size(s, WIDTH, HEIGHT)
        return s

    def listed_and_counted(self, s, locale):
        """The number of cards the Workflows screen lists, then the Overview's workflow figure."""
        open_screen(s, "runner", ".fp-gallery-card")
        wait_until(lambda: s.execute(CARDS) > 0, 30, what="the flow cards")
        listed = s.execute(CARDS)
        open_screen(s, "dashboard", ".dash-stat-value")
        wait_until(lambda: s.execute(STAT, WORKFLOWS_LABEL[locale]) == str(listed), 30,
                   what=f"the workflow figure {listed} ({locale}); it reads {s.execute(STAT, WORKFLOWS_LABEL[locale])}")
        return listed

    def test_the_overview_counts_the_flows_the_workflows_screen_lists(self):
        s = self.session()
        for locale in ("en", "vi"):
            with self.subTest(locale=locale):
                fresh_page(s, locale)
                before = self.listed_and_counted(s, locale)
                # a flow of the user's and an internal one: only the first is listed, and only it counts
                for flow_id in (f"my-{locale}", f"diag-{locale}"):
                    saved = s.invoke("save_flow_file", {"flowJson": {"id": flow_id, "title": flow_id, "nodes": []}})
                    self.assertIn("value", saved, saved)
                self.assertEqual(self.listed_and_counted(s, locale), before + 1)
                screen_shot(f"road-overview-{locale}.png", env=s.env)

    def test_renaming_a_profile_keeps_the_table_inside_its_card(self):
        s = self.session()
        self.assertIn("value", s.invoke("create_profile", {"name": "Shop 1", "browserType": "chrome-cdp"}))
        for locale in ("en", "vi"):
            with self.subTest(locale=locale):
                fresh_page(s, locale)
                open_screen(s, "profiles", ".profile-row .profile-name")
                edges = s.execute(TABLE_IN_CARD)
                self.assertLessEqual(edges["table"], edges["card"], edges)
                move_to(s, element(s, "return document.querySelector('.profile-row .profile-name')"))
                press_when_there(s, "return document.querySelector('.profile-name-edit-btn')", what="rename")
                wait_until(lambda: s.execute("return document.activeElement?.className") == "profile-name-input", 10,
                           what="the name field")
                edges = s.execute(TABLE_IN_CARD)
                screen_shot(f"road-profile-rename-{locale}.png", env=s.env)
                self.assertLessEqual(edges["table"], edges["card"], edges)
                self.assertLessEqual(edges["scroll"], edges["width"], edges)
                # the field is still wide enough to type a name into
                width = s.execute("return document.querySelector('.profile-name-input').getBoundingClientRect().width")
                self.assertGreaterEqual(width, 80)
                s.execute("document.activeElement.blur()")

    def test_the_workflows_screen_is_drawn_in_the_apps_face(self):
        s = self.session()
        saved = s.invoke("save_flow_file", {"flowJson": {"id": "tagged", "title": "Tagged", "tags": ["mail"],
                                                         "nodes": []}})
        self.assertIn("value", saved, saved)
        for locale in ("en", "vi"):
            with self.subTest(locale=locale):
                fresh_page(s, locale)
                open_screen(s, "runner", ".fp-gallery-tag")
                body = s.execute(FIRST_FAMILY, "body")
                self.assertEqual(body, ["Plus Jakarta Sans"])
                for selector in (".fp-search", ".fp-gallery-title", ".fp-gallery-tag", ".fp-tag-chip",
                                 ".flow-picker-title"):
                    families = s.execute(FIRST_FAMILY, selector)
                    self.assertTrue(families, selector)
                    self.assertEqual(set(families), {"Plus Jakarta Sans"}, selector)
                screen_shot(f"road-workflows-face-{locale}.png", env=s.env)


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class ModifiedStoreFlow(unittest.TestCase):
    def setUp(self):
        self.server = StandinServer()
        self.addCleanup(self.server.stop)
        s = self.s = AppSession(APP, extra_env={"ZODEDAZ_SERVER_URL": self.server.base})
        s.start_keyring()
        self.addCleanup(s.stop)
        s.start()
        set_size(s, WIDTH, HEIGHT)
        self.ui = Input(s, before_click=REMOVE_TOASTS)

    def open_panel(self):
        s = self.s
        open_screen(s, "store", ".store-card[data-slug='gmail-cleaner']")
        press_when_there(s, "return document.querySelector(\".store-card[data-slug='gmail-cleaner']\")",
                         what="the store card")
        wait_until(lambda: s.execute("return !!document.querySelector('.store-install-btn')"), 30, what="the panel")

    def test_a_flow_changed_on_this_machine_can_take_the_stores_copy_again(self):
        s = self.s
        fresh_page(s, "en")
        open_screen(s, "account", ".account-login-btn")
        self.ui.click(".account-login-btn")
        self.ui.type(".auth-gate input[name=email]", "demo@zodedaz.test")
        self.ui.type(".auth-gate input[name=password]", "demo-pass")
        self.ui.click(".auth-gate-submit")
        wait_until(lambda: s.execute("return !document.querySelector('.auth-gate')"), 30, what="signed in")
        # the latest version installed, then edited here: the file no longer matches the store's copy
        self.assertIn("value", s.invoke("store_install_flow", {"slug": "gmail-cleaner", "version": None,
                                                                "overwrite": False}))
        installed_title = s.invoke("load_flow_file", {"flowId": "gmail-cleaner"})["value"]["title"]
        self.assertEqual(s.invoke("save_flow_meta", {"flowId": "gmail-cleaner", "title": "My own edit",
                                                     "description": None, "tags": [], "coverImage": None}),
                         {"value": None})
        for locale in ("vi", "en"):
            with self.subTest(locale=locale):
                fresh_page(s, locale)
                self.open_panel()
                label, chip = PANEL_TEXTS[locale]
                wait_until(lambda: s.execute("return document.querySelector('.store-modified-chip')?.textContent")
                           == chip, 30, what=f"the modified chip ({locale})")
                self.assertEqual(s.execute("const b = document.querySelector('.store-install-btn');"
                                           "return [b.textContent, b.disabled]"), [label, False])
                screen_shot(f"road-store-modified-{locale}.png", env=s.env)
        # English: the button leads through the overwrite dialog back to the store's copy
        press_when_there(s, "return document.querySelector('.store-install-btn')", what="Update")
        press_when_there(s, "return document.querySelector('.store-overwrite-btn')", what="Overwrite")
        wait_until(lambda: s.invoke("load_flow_file", {"flowId": "gmail-cleaner"})["value"]["title"]
                   == installed_title, 30, what="the store's copy back")
        wait_until(lambda: s.execute("const b = document.querySelector('.store-install-btn');"
                                     "return b && b.disabled && !document.querySelector('.store-modified-chip')"),
                   30, what="the panel showing the installed copy")
        screen_shot("road-store-restored-en.png", env=s.env)


if __name__ == "__main__":
    unittest.main()
