"""Queued workflow tasks in the real window: a task of every built-in engine, and one over two profiles, run on the
stand-in worker to the end, their images land in the user's default output folder (outside the program's tree),
and the Library screen shows them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import AppSession, wait_until  # noqa: E402
from screen import APP, Input, screen_shot, start_in_english  # noqa: E402

ENGINES = ["whisk_generate_image", "gemini_generate_image", "grok_generate_image", "flow_generate_image",
           "browser_automation"]
DONE = ("completed", "error", "stopped")
THUMBS = "return [...document.querySelectorAll('.thumb-card')].map(c => c.dataset.path)"
LOADED = ("const shown = [...document.querySelectorAll('.thumb-card')]"
          ".filter(c => arguments[0].includes(c.dataset.path));"
          "return shown.length === arguments[0].length && shown.every(c => {"
          " const i = c.querySelector('.thumb-image'); return !!i && i.complete && i.naturalWidth === 16; })")


def task_request(engine, text, profiles):
    return {"request": {"workflowId": engine, "inputText": text, "profileIds": profiles, "styleHint": None,
                        "manualLoginTimeoutSec": None, "saveDir": None, "referenceImagePath": None,
                        "referenceTitleImagePath": None, "referenceSceneImagePath": None,
                        "referenceStyleImagePath": None}}


@unittest.skipUnless(os.access(APP, os.X_OK), f"{APP} is not built")
class WorkflowQueue(unittest.TestCase):
    def test_a_task_of_every_engine_completes_and_its_images_show_in_the_library(self):
        s = AppSession(APP)
        self.addCleanup(s.stop)
        start_in_english(s)
        ui = Input(s)
        profiles = []
        for name in ("Main", "Second"):
            created = s.invoke("create_profile", {"name": name, "browserType": "chrome-cdp"})
            self.assertIn("value", created, created)
            profiles.append(created["value"]["id"])

        tasks = {}
        for engine in ENGINES:
            added = s.invoke("add_queue_task", task_request(engine, f"{engine} fox\n{engine} boat", profiles[:1]))
            self.assertIn("value", added, added)
            tasks[engine] = added["value"]["id"]
        added = s.invoke("add_queue_task", task_request("gemini_generate_image", "two profiles", profiles))
        self.assertIn("value", added, added)
        tasks["two profiles"] = added["value"]["id"]

        def details():
            found = {name: s.invoke("get_queue_task_detail", {"id": task})["value"] for name, task in tasks.items()}
            return found if all(d["status"] in DONE for d in found.values()) else None
        finished = wait_until(details, 180, what="every queued task to end")
        for name, detail in finished.items():
            self.assertEqual((name, detail["status"], detail["error"]), (name, "completed", None))
        self.assertEqual(finished["two profiles"]["profileIds"], profiles)
        made = [path for d in finished.values() for path in d["result"]["image_paths"]]
        self.assertEqual(len(made), 2 * len(ENGINES) + 1)
        # The default output folder is the user's, never one inside the program's tree.
        program = os.path.realpath(os.path.dirname(APP)) + os.sep
        for path in made:
            self.assertTrue(os.path.realpath(path).startswith(os.path.realpath(s.app_data) + os.sep), path)
            self.assertFalse(os.path.realpath(path).startswith(program), path)
        for name in ENGINES:
            self.assertEqual([i["prompt"] for i in finished[name]["result"]["images"]], [f"{name} fox", f"{name} boat"])

        # The Library screen, as a person opens it, shows every image the tasks made.
        ui.click("[data-nav=library]")
        wait_until(lambda: set(made) <= set(s.execute(THUMBS)), 60, what="the images in the Library")
        wait_until(lambda: s.execute(LOADED, made), 60, what="the thumbnails drawn")
        screen_shot("queue-library.png", env=s.env)


if __name__ == "__main__":
    unittest.main()
