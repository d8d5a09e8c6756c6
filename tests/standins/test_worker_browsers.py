"""Stand-in worker: profile browsers (pool and remote) and image-generation runs."""

import base64
import json
import threading
import time
import unittest

from harness import Worker, flow_body


def settings(tmp_profiles):
    return json.dumps({"profiles": [{"id": pid, "name": pid, "profileDir": "/p/" + pid, "createdAt": 1,
                                     "browserType": kind} for pid, kind in tmp_profiles]})


class Pool(unittest.TestCase):
    def setUp(self):
        self.w = Worker(env={"CORVANE_SETTINGS_PATH": "{tmp}/corvane-settings.json"})
        (self.w.folder / "corvane-settings.json").write_text(settings([("p1", "cloak"), ("p2", "chrome")]))

    def tearDown(self):
        self.w.close()

    def open(self, pid, **kw):
        body = {"dedicated": False, "focus": True, "headless": False, "profile_id": pid, "url": "about:blank"}
        body.update(kw)
        return self.w.json("POST", "/runner/agent/open-page", body)

    def test_open_list_and_close(self):
        self.assertEqual(self.open("nobody"), (404, {"error": "profile not found"}))
        status, reply = self.open("p2")
        self.assertEqual(status, 200)
        self.assertTrue(reply["tab_id"].startswith("tab-"))
        self.assertNotIn("pool", reply)
        _, listing = self.w.json("GET", "/runner/browsers")
        self.assertEqual(listing, {"browsers": [{"profile_id": "p2", "browser_type": "chrome", "headless": False,
                                                 "tabs": 1, "busy": 0, "agent_tabs": 0}]})
        self.assertEqual(self.w.json("POST", "/runner/agent/close-browser", {"profile_id": "p2"})[1], {"ok": True})
        self.assertEqual(self.w.json("POST", "/runner/agent/close-browser", {"profile_id": "p2"})[1], {"ok": False})

    def test_a_headless_run_leaves_a_hidden_busy_browser(self):
        out = {}
        body = flow_body([{"id": "wait", "type": "human_pause"}], "busy1", profile_id="p1", headless=True)
        thread = threading.Thread(target=lambda: out.update(events=self.w.events("/runner/run", body)))
        thread.start()
        deadline = time.monotonic() + 5
        while not self.w.json("GET", "/runner/browsers")[1]["browsers"] and time.monotonic() < deadline:
            time.sleep(0.02)
        _, reply = self.open("p1")
        self.assertEqual(reply["pool"], {"warning": "running hidden"})
        self.assertEqual(self.w.json("POST", "/runner/agent/close-browser", {"profile_id": "p1"})[1],
                         {"status": "busy", "runs": ["busy1"]})
        self.w.json("POST", "/runner/signal/busy1", {"signal": "stop"})
        thread.join(5)
        # keep_tab false and the run opened it: the browser goes with the run.
        self.assertEqual(self.w.json("GET", "/runner/browsers")[1], {"browsers": []})
        # With keep_tab the browser stays, hidden and no longer busy.
        self.w.events("/runner/run", flow_body([{"id": "a", "type": "click"}], "keep1", source="rest",
                                               profile_id="p1", headless=True, keep_tab=True))
        entry = self.w.json("GET", "/runner/browsers")[1]["browsers"][0]
        self.assertEqual((entry["profile_id"], entry["headless"], entry["busy"]), ("p1", True, 0))

    def test_seeded_entries_and_camel_case_listing(self):
        self.w.json("POST", "/__standin/pool", {"profile_id": "p1", "headless": True, "runs": ["r9"]})
        self.assertEqual(self.w.json("POST", "/runner/agent/close-browser", {"profile_id": "p1"})[1],
                         {"status": "busy", "runs": ["r9"]})
        with Worker(env={"STANDIN_BROWSERS_CAMEL": "1"}) as camel:
            camel.json("POST", "/__standin/pool", {"profile_id": "p1", "headless": False})
            entry = camel.json("GET", "/runner/browsers")[1]["browsers"][0]
            self.assertEqual(list(entry), ["profileId", "browserType", "headless", "tabs", "busy", "agentTabs"])

    def test_remote_sessions_and_checks(self):
        open_body = {"session_id": "p1", "ws_endpoint": "http://127.0.0.1:50325", "profile_dir": "/p/p1",
                     "browser_type": "adspower", "remote_profile_id": "k1", "proxy": None}
        self.assertEqual(self.w.json("POST", "/open-remote-browser", dict(open_body, ws_endpoint=""))[1],
                         {"ok": False, "error": "Missing ws_endpoint"})
        self.assertEqual(self.w.json("POST", "/open-remote-browser", open_body)[1], {"ok": True})
        # The pool knows nothing of it, so a close falls back to the remote route.
        self.assertEqual(self.w.json("POST", "/runner/agent/close-browser", {"profile_id": "p1"})[1], {"ok": False})
        self.assertEqual(self.w.json("POST", "/close-remote-browser", {"session_id": "p1"})[1], {"ok": True})
        self.assertEqual(self.w.json("POST", "/close-remote-browser", {"session_id": "p1"})[1], {"ok": False})

        _, check = self.w.json("POST", "/check-remote-browser", {"ws_endpoint": "http://127.0.0.1:50325"})
        self.assertEqual(list(check), ["ok", "url", "title", "screenshot", "error"])
        self.assertEqual(base64.b64decode(check["screenshot"])[:2], b"\xff\xd8")
        self.assertFalse(self.w.json("POST", "/check-remote-browser", {"ws_endpoint": ""})[1]["ok"])
        for mode in ("not-json", "no-ok", "long"):
            with self.subTest(mode=mode):
                self.w.faults(remote_check=mode)
                _, _, raw = self.w.request("POST", "/check-remote-browser", {"ws_endpoint": "x"})
                if mode == "long":
                    # Over 200 bytes, with multi-byte characters for the cut at a boundary.
                    self.assertGreater(len(raw), 200)
                    self.assertGreater(len(raw), len(raw.decode("utf-8")))
                elif mode == "no-ok":
                    self.assertNotIn("ok", json.loads(raw))
                else:
                    with self.assertRaises(ValueError):
                        json.loads(raw)

    def test_agent_contact_moves_last_seen(self):
        _, first = self.w.json("GET", "/runner/agent/last-seen")
        self.assertEqual(first, {"at": 0.0, "path": "", "seconds_ago": None})
        self.w.request("GET", "/runner/node-types", headers={"x-zodedaz-agent": "1"})
        _, second = self.w.json("GET", "/runner/agent/last-seen")
        self.assertGreater(second["at"], 0.0)
        self.assertEqual(second["path"], "/runner/node-types")
        self.w.json("POST", "/__standin/agent-touch", {})
        self.assertGreater(self.w.json("GET", "/runner/agent/last-seen")[1]["at"], second["at"])


BATCH = {"workflow_id": "whisk_generate_image", "prompts": ["a cat", "a dog [fail]", "a bird"],
         "style_hint": None, "reference_image_path": None, "reference_title_image_path": None,
         "reference_scene_image_path": None, "reference_style_image_path": None,
         "manual_login_timeout_sec": 60, "workflow_steps": [], "save_dir": None, "profile_dir": "/p/p1",
         "proxy": None, "headless": False, "browser_type": "cloak", "remote_api_url": None,
         "remote_profile_id": None}
ITEM_KEYS = ["index", "task_id", "status", "prompt", "image_path", "preview_data_url", "logs", "error"]


class Images(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = Worker()

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def setUp(self):
        self.w.faults(reset=True)
        self.save = self.w.folder / ("out_" + self.id().rsplit(".", 1)[-1])

    def body(self, **kw):
        return dict(BATCH, save_dir=str(self.save), **kw)

    def test_single_and_plain_batch(self):
        single = dict(self.body(), prompt="a cat")
        single.pop("prompts")
        status, reply = self.w.json("POST", "/execute-workflow", single)
        self.assertEqual(status, 200)
        self.assertEqual(list(reply), ITEM_KEYS[1:])
        with open(reply["image_path"], "rb") as image:
            self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertTrue(reply["preview_data_url"].startswith("data:image/png;base64,"))

        _, batch = self.w.json("POST", "/execute-workflow-batch", self.body())
        self.assertEqual([r["index"] for r in batch["results"]], [0, 1, 2])
        failed = batch["results"][1]
        self.assertEqual((failed["status"], failed["image_path"], failed["preview_data_url"]), ("failed", "", ""))
        self.assertIsInstance(failed["error"], str)
        self.assertEqual(len(list(self.save.glob("*.png"))), 3)

    def test_live_stream_events_in_order(self):
        events = self.w.events("/execute-workflow-batch-stream", self.body())
        self.assertEqual([e["type"] for e in events], ["progress", "item"] * 3 + ["complete"])
        self.assertEqual([e["progress"]["index"] for e in events if e["type"] == "progress"], [0, 1, 2])
        self.assertEqual(list(events[1]["item"]), ITEM_KEYS)
        self.assertEqual(events[-1]["result"]["results"], [e["item"] for e in events if e["type"] == "item"])
        progress = events[0]["progress"]
        self.assertEqual(list(progress), ["stage", "detail", "status", "index", "prompt", "profile_dir"])

    def test_batch_modes(self):
        expect = {"error": ["error"], "two_complete": ["complete", "complete"],
                  "error_after_complete": ["complete", "error"], "no_complete": []}
        for mode, tail in expect.items():
            with self.subTest(mode=mode):
                self.w.faults(batch_mode=mode)
                events = self.w.events("/execute-workflow-batch-stream", self.body(prompts=["x"]))
                self.assertEqual([e["type"] for e in events][2:], tail)
                if mode == "error":
                    self.assertEqual(list(events[-1]), ["type", "detail", "status_code"])

    def test_stream_route_can_answer_404_for_the_fallback(self):
        self.w.faults(overrides={"POST /execute-workflow-batch-stream": {"status": 404, "body": "no route"}})
        status, _, _ = self.w.request("POST", "/execute-workflow-batch-stream", self.body())
        self.assertEqual(status, 404)
        self.assertEqual(self.w.json("POST", "/execute-workflow-batch", self.body())[0], 200)

    def test_multi_profile_spreads_prompts(self):
        body = self.body()
        for key in ("profile_dir", "proxy", "headless", "browser_type", "remote_api_url", "remote_profile_id"):
            body.pop(key)
        body["profiles"] = [{"profile_dir": "/p/a"}, {"profile_dir": "/p/b"}]
        events = self.w.events("/execute-workflow-multi-profile-stream", body)
        dirs = [e["progress"]["profile_dir"] for e in events if e["type"] == "progress"]
        self.assertEqual(dirs, ["/p/a", "/p/b", "/p/a"])
        self.assertEqual(events[-1]["type"], "complete")


if __name__ == "__main__":
    unittest.main()
