"""Stand-in worker: flow runs, run signals, stream framing faults, history and notices."""

import base64
import json
import socket
import threading
import time
import unittest
from pathlib import Path

from harness import FLOWS, RawStream, Worker, flow_body, types


class Runs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = Worker()

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def test_loop_condition_and_iterations(self):
        nodes = [
            {"id": "go", "type": "goto", "params": {"url": "https://x.example/{{q}}"}},
            {"id": "each", "type": "loop", "params": {"group": "g", "items": ["a", "b"], "var": "it"}},
            {"id": "read", "type": "extract", "group": "g", "params": {"var": "got", "value": "{{it}}"}},
            {"id": "check", "type": "condition",
             "params": {"var": "got", "op": "eq", "value": "b", "if_true": "yes", "if_false": "no"}},
            {"id": "no", "type": "set_var", "params": {"name": "r", "value": "no"}, "next": "end"},
            {"id": "yes", "type": "set_var", "params": {"name": "r", "value": "yes"}},
            {"id": "end", "type": "return", "params": {"value": {"r": "{{r}}"}}},
        ]
        events = self.w.events("/runner/run", flow_body(nodes, "loop1", vars={"q": "z"}))
        starts = [(e["node_id"], e.get("iter")) for e in events if e["type"] == "node_start"]
        self.assertEqual(starts, [("go", None), ("each", None), ("read", 0), ("read", 1),
                                  ("check", None), ("yes", None), ("end", None)])
        self.assertEqual([e["iter"] for e in events if e["type"] == "loop_iter_start"], [0, 1])
        # Outside a loop there is no "iter" key at all.
        self.assertTrue(all("iter" not in e for e in events if e.get("node_id") == "go"))
        self.assertEqual(types(events)[:2], ["flow_start", "browser_launched"])
        self.assertEqual(types(events)[-2:], ["flow_output", "flow_done"])
        self.assertEqual(events[-2]["output"], {"r": "yes"})
        self.assertIs(events[-1]["success"], True)
        shot = next(e for e in events if e["type"] == "screenshot")
        self.assertEqual(shot["url"], "https://x.example/z")
        jpeg = base64.b64decode(shot["data"], validate=True)
        self.assertEqual((jpeg[:2], jpeg[-2:]), (b"\xff\xd8", b"\xff\xd9"))

    def test_a_returned_answer_streams_as_text_once(self):
        cases = (
            ("the reply of a flow", {"title": "Results for z", "url": "https://x.example/", "n": 3},
             [], "Results for z\nhttps://x.example/"),
            ("a response text", {"response": "Hi  there", "extra": "no"}, [], "Hi  there"),
            ("a plain text", "done", [], "done"),
            ("nothing to say", {"n": 1}, [], ""),
            ("already streamed by a node", {"response": "Hello you"},
             [{"id": "ask", "type": "poll_stream_text", "params": {"text": "Hello you"}}], "Hello you"),
        )
        for n, (what, value, before, text) in enumerate(cases):
            with self.subTest(what):
                nodes = before + [{"id": "end", "type": "return", "params": {"value": value}}]
                events = self.w.events("/runner/run", flow_body(nodes, "text%d" % n))
                deltas = [e for e in events if e["type"] == "text_delta"]
                self.assertEqual("".join(e["delta"] for e in deltas), text)
                self.assertTrue(all(e["delta"].strip() for e in deltas), deltas)
                self.assertEqual(types(events)[-2:], ["flow_output", "flow_done"])

    def test_failing_node_ends_the_run(self):
        nodes = [{"id": "a", "type": "click"}, {"id": "b", "type": "fail", "params": {"error": "no button"}},
                 {"id": "c", "type": "click"}]
        events = self.w.events("/runner/run", flow_body(nodes, "fail1"))
        self.assertEqual(types(events)[-2:], ["node_error", "flow_done"])
        self.assertEqual(events[-2]["error"], "no button")
        self.assertEqual(events[-1], {"type": "flow_done", "success": False, "error": "no button"})
        self.assertNotIn("c", [e.get("node_id") for e in events])

    def _start(self, body):
        out = {}

        def read():
            out["events"] = self.w.events("/runner/run", body)
        thread = threading.Thread(target=read)
        thread.start()
        return thread, out

    def _wait_record(self, run_id, done, what, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            _, record = self.w.json("GET", "/runner/executions/" + run_id)
            if record and done(record):
                return record
            time.sleep(0.02)
        self.fail("%s: never %s" % (run_id, what))

    def _wait_type(self, run_id, kind, timeout=5, count=1):
        self._wait_record(run_id, lambda r: sum(e.get("type") == kind for e in r.get("events", [])) >= count,
                          "%d %s events" % (count, kind), timeout)

    def test_pauses_wait_for_their_confirmations(self):
        nodes = [{"id": "login", "type": "session_guard", "params": {"platform": "Site"}},
                 {"id": "pause", "type": "human_pause", "params": {"message": "check"}},
                 {"id": "after", "type": "click"}]
        thread, out = self._start(flow_body(nodes, "pause1"))
        self._wait_type("pause1", "login_required")
        # A confirmation of the wrong kind does not release the login.
        self.assertEqual(self.w.json("POST", "/runner/signal/pause1", {"signal": "confirm_human_pause"})[0], 200)
        time.sleep(0.2)
        self.assertTrue(thread.is_alive())
        self.w.json("POST", "/runner/signal/pause1", {"signal": "confirm_login"})
        self._wait_type("pause1", "human_pause")
        self.w.json("POST", "/runner/signal/pause1", {"signal": "confirm_human_pause"})
        thread.join(5)
        events = out["events"]
        login = next(e for e in events if e["type"] == "login_required")
        self.assertEqual((login["platform"], login["node_id"]), ("Site", "login"))
        self.assertEqual(next(e for e in events if e["type"] == "human_pause")["message"], "check")
        self.assertIs(events[-1]["success"], True)

    def test_stop_and_close(self):
        nodes = [{"id": "pause", "type": "human_pause"}]
        for signal, tail in (("stop", [{"type": "error", "error": "stopped"},
                                       {"type": "flow_done", "success": False}]),
                             ("close", [])):
            with self.subTest(signal=signal):
                run_id = "ctl_" + signal
                thread, out = self._start(flow_body(nodes, run_id))
                self._wait_type(run_id, "human_pause")
                self.w.json("POST", "/runner/signal/" + run_id, {"signal": signal})
                thread.join(5)
                events = out["events"]
                self.assertEqual(events[-1]["type"] if not tail else events[-2:],
                                 "human_pause" if not tail else tail)
                # The record is closed after the stream ends.
                record = self._wait_record(run_id, lambda r: r.get("finished_at") is not None, "finished")
                self.assertEqual(record["status"], "cancelled")

    def test_signal_for_an_unknown_run(self):
        status, body = self.w.json("POST", "/runner/signal/nope", {"signal": "stop"})
        self.assertEqual((status, body["ok"]), (404, False))

    def test_held_canvas_run_reruns_from_a_node(self):
        nodes = [{"id": "A", "type": "click"},
                 {"id": "L", "type": "loop", "params": {"group": "g", "times": 2}},
                 {"id": "B", "type": "click", "group": "g"},
                 {"id": "C", "type": "click"}]
        thread, out = self._start(flow_body(nodes, "hold1", keep_tab=True))
        self._wait_type("hold1", "flow_done")
        self.w.json("POST", "/runner/signal/hold1", {"signal": "run_from:B_1:stop:B_1"})
        self.w.json("POST", "/runner/signal/hold1", {"signal": "run_from:A:stop:L"})
        self._wait_type("hold1", "flow_done", count=3)
        self.w.json("POST", "/runner/signal/hold1", {"signal": "close"})
        thread.join(5)
        events = out["events"]
        done_at = [i for i, e in enumerate(events) if e["type"] == "flow_done"]
        self.assertEqual(len(done_at), 3)
        first_rerun = [(e["node_id"], e.get("iter")) for e in events[done_at[0]:done_at[1]]
                       if e["type"] == "node_start"]
        self.assertEqual(first_rerun, [("B", 1)])
        second = [(e["node_id"], e.get("iter")) for e in events[done_at[1]:done_at[2]] if e["type"] == "node_start"]
        self.assertEqual(second, [("A", None), ("L", None), ("B", 0), ("B", 1)])

    def test_fast_mode_streams_every_event_in_order(self):
        body = flow_body([], "fast1")
        body["flow"]["standin"] = {"fast_events": 20000}
        events = self.w.events("/runner/run", body)
        seqs = [e["seq"] for e in events if e["type"] == "log"]
        self.assertEqual(seqs, list(range(20000)))
        self.assertEqual(events[-1]["type"], "flow_done")
        # As text deltas, switched at run time: each delta names its place, so a relayed text shows loss.
        self.w.faults(fast_events=3000, fast_event="text_delta")
        try:
            events = self.w.events("/runner/run", flow_body([], "fast2"))
        finally:
            self.w.faults(reset=True)
        deltas = [e for e in events if e["type"] == "text_delta"]
        self.assertEqual([(e["seq"], e["delta"]) for e in deltas], [(i, "%d " % i) for i in range(3000)])
        self.assertEqual(types(events)[-2:], ["flow_output", "flow_done"])

    def test_scripted_replies(self):
        body = flow_body([], "script1")
        body["flow"]["standin"] = {"status": 500, "body": "runner exploded"}
        status, _, raw = self.w.request("POST", "/runner/run", body)
        self.assertEqual((status, raw), (500, b"runner exploded"))
        self.assertEqual(self.w.request("POST", "/runner/run", {"run_id": "x", "flow": "hello"})[0], 400)
        # Exact chunks: a character split between two chunks, then a cut connection.
        line = '{"type":"log","message":"é"}\n'.encode()
        cut = line.index(b"\xc3") + 1
        body["flow"]["standin"] = {"chunks_b64": [base64.b64encode(line[:cut]).decode(),
                                                  base64.b64encode(line[cut:]).decode()],
                                   "delay_ms": 20, "abort": True}
        stream = RawStream(self.w.port, "/runner/run", body)
        with self.assertRaises(EOFError):
            stream.chunks()
        stream.close()
        self.assertEqual(stream.got, [line[:cut], line[cut:]])


class Framing(unittest.TestCase):
    """What the reader of a run stream sees on the wire for each stream fault."""

    @classmethod
    def setUpClass(cls):
        cls.w = Worker()

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def setUp(self):
        self.w.faults(reset=True)

    def raw(self, run_id, nodes=None):
        return RawStream(self.w.port, "/runner/run", flow_body(nodes or [{"id": "a", "type": "click"}], run_id))

    def test_clean_stream_is_one_line_per_chunk(self):
        stream = self.raw("clean")
        chunks = stream.chunks()
        stream.close()
        self.assertTrue(all(c.endswith(b"\n") and c.count(b"\n") == 1 for c in chunks))
        self.assertIn(b"transfer-encoding: chunked", stream.headers.lower())

    def test_faults_on_the_wire(self):
        cases = {
            "no_final_lf": lambda c: c[-1] == b'{"type":"flow_done","success":true}',
            "crlf": lambda c: all(x.endswith(b"\r\n") for x in c),
            "bad_line": lambda c: c[2] == b"this line is not json {\n",
            "blank_lines": lambda c: c[0].strip() == b"" and c[0] != b"",
            "split_utf8": lambda c: any(_splits_a_character(a, b) for a, b in zip(c, c[1:])),
        }
        for fault, check in cases.items():
            with self.subTest(fault=fault):
                self.w.faults(stream_fault=fault, stream_fault_after=2)
                stream = self.raw("wire_" + fault)
                chunks = stream.chunks()
                stream.close()
                self.assertTrue(check(chunks), chunks)
                joined = b"".join(chunks)
                if fault != "bad_line":
                    for line in joined.splitlines():
                        if line.strip():
                            json.loads(line.decode("utf-8"))

    def test_early_close_cuts_the_stream_without_its_last_chunk(self):
        self.w.faults(stream_fault="early_close", stream_fault_after=3)
        stream = self.raw("early")
        with self.assertRaises(EOFError):
            stream.chunks()
        stream.close()
        self.assertEqual(len(stream.got), 3)

    def test_stall_holds_the_stream_until_stopped(self):
        self.w.faults(stream_fault="stall", stream_fault_after=2)
        stream = self.raw("stall1")
        stream.sock.settimeout(0.4)
        with self.assertRaises(socket.timeout):
            stream.chunks()
        self.assertEqual(len(stream.got), 2)
        self.w.json("POST", "/runner/signal/stall1", {"signal": "stop"})
        stream.sock.settimeout(5)
        rest = stream.chunks()
        stream.close()
        self.assertEqual(json.loads(rest[-1]), {"type": "flow_done", "success": False})

    def test_stream_faults_can_be_limited_to_routes(self):
        self.w.faults(stream_fault="crlf", stream_routes="/execute-workflow-batch-stream")
        stream = self.raw("limited")
        chunks = stream.chunks()
        stream.close()
        self.assertFalse(any(c.endswith(b"\r\n") for c in chunks))


def _splits_a_character(first, second):
    try:
        first.decode("utf-8")
        return False
    except UnicodeDecodeError:
        return (first + second).decode("utf-8", "strict") is not None


class HistoryAndFlows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = Worker(env={"CORVANE_SETTINGS_PATH": "{tmp}/corvane-settings.json"})

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def test_notices_history_and_covers(self):
        sse = RawStream.__new__(RawStream)
        sse.sock = socket.create_connection(("127.0.0.1", self.w.port), timeout=5)
        sse.sock.sendall(("GET /runner/executions/stream HTTP/1.1\r\nHost: x\r\nOrigin: corvane://localhost\r\n"
                          "x-corvane-worker-token: %s\r\n\r\n" % self.w.token).encode())
        sse.buffer = b""
        head = sse._read_until(b"\r\n\r\n").lower()
        self.assertIn(b"text/event-stream", head)
        self.assertIn(b"access-control-allow-origin: corvane://localhost", head)
        self.w.events("/runner/run", flow_body([{"id": "s", "type": "screenshot"}], "hist1"))
        notices = []
        while len(notices) < 2:
            size = int(sse._read_until(b"\r\n"), 16)
            while len(sse.buffer) < size + 2:
                sse._fill()
            chunk, sse.buffer = sse.buffer[:size], sse.buffer[size + 2:]
            if chunk.startswith(b"data: "):
                self.assertTrue(chunk.endswith(b"\n\n"))
                notices.append(json.loads(chunk[6:]))
        sse.close()
        self.assertEqual([(n["type"], n["run_id"]) for n in notices],
                         [("run_created", "hist1"), ("run_finished", "hist1")])
        self.assertEqual(notices[1]["status"], "done")
        self.assertEqual(notices[1]["flow_id"], "f")

        _, listing = self.w.json("GET", "/runner/executions?flow_id=f&status=done&limit=1")
        summary = listing["executions"][0]
        self.assertEqual(list(summary), ["run_id", "flow_id", "flow_name", "source", "status", "created_at",
                                         "started_at", "finished_at", "duration_ms", "error", "profile_id"])
        _, record = self.w.json("GET", "/runner/executions/hist1")
        shot = next(e for e in record["events"] if e["type"] == "screenshot")
        status, headers, raw = self.w.request("GET", "/runner/executions/hist1/shots/" + shot["path"])
        self.assertEqual((status, headers["content-type"], raw[:2]), (200, "image/jpeg", b"\xff\xd8"))

        _, reply = self.w.json("POST", "/runner/executions/hist1/promote-cover", {"flow_id": "f", "which": "last"})
        self.assertEqual(reply["path"], str((self.w.folder / "flow-covers" / "f.jpg").resolve()))
        self.assertEqual((self.w.folder / "flow-covers" / "f.jpg").read_bytes(), raw)
        status, _ = self.w.json("POST", "/runner/executions/hist1/promote-cover", {"flow_id": "../x"})
        self.assertEqual(status, 400)
        _, reply = self.w.json("POST", "/runner/flows/g/cover", {"profile_id": None, "headless": True})
        self.assertTrue(reply["path"].endswith("flow-covers/g.jpg"))
        self.assertEqual(self.w.json("DELETE", "/runner/executions/hist1")[0], 200)
        self.assertEqual(self.w.json("GET", "/runner/executions/hist1")[0], 404)

    def test_run_flow_prefers_the_user_copy_and_refuses_unsafe_ids(self):
        user = self.w.folder / "flows"
        user.mkdir(exist_ok=True)
        (user / "test-browser-search.json").write_text(json.dumps(
            {"id": "test-browser-search", "nodes": [{"id": "mine", "type": "click"}]}))
        events = self.w.events("/runner/run-flow/test-browser-search", {"run_id": "queue_1", "source": "rest",
                                                                        "vars": {"prompt": "p"}})
        self.assertEqual([e["node_id"] for e in events if e["type"] == "node_start"], ["mine"])
        self.assertEqual(self.w.json("POST", "/runner/run-flow/..%2Fetc", {})[0], 400)
        status, body = self.w.json("POST", "/runner/run-flow/missing", {})
        self.assertEqual((status, body["error"]), (404, "flow not found: missing"))


class ExampleFlows(unittest.TestCase):
    """The shipped flows validate and run to the end on the stand-in."""

    def test_each_example_flow(self):
        files = sorted(FLOWS.glob("*.json"))
        self.assertEqual(len(files), 3)
        with Worker() as w:
            for path in files:
                with self.subTest(flow=path.name):
                    text = path.read_text(encoding="utf-8")
                    doc = json.loads(text)
                    self.assertEqual(doc["id"], path.stem)
                    # Stored form: sorted keys, two-space indent, no final newline.
                    self.assertEqual(text, json.dumps(doc, ensure_ascii=False, indent=2, sort_keys=True))
                    _, verdict = w.json("POST", "/runner/validate", {"flow": doc})
                    self.assertEqual((verdict["ok"], verdict["errors"], verdict["warnings"]), (True, [], []))
                    out = {}
                    run_id = "ex_" + path.stem
                    thread = threading.Thread(target=lambda: out.update(
                        events=w.events("/runner/run", {"run_id": run_id, "source": "canvas", "flow": doc})))
                    thread.start()
                    while thread.is_alive():
                        for signal in ("confirm_login", "confirm_human_pause"):
                            w.request("POST", "/runner/signal/" + run_id, {"signal": signal})
                        thread.join(0.05)
                    self.assertIs(out["events"][-1]["success"], True)
        kinds = {path.stem: {n["type"] for n in json.loads(path.read_text())["nodes"]} for path in files}
        self.assertTrue(any({"loop", "condition"} <= k for k in kinds.values()))
        self.assertTrue(any("session_guard" in k for k in kinds.values()))


ENGINES = ["whisk_generate_image", "gemini_generate_image", "grok_generate_image", "flow_generate_image",
           "browser_automation"]


class WorkflowFlows(unittest.TestCase):
    """The queue's road: `/runner/run-flow/{workflow id}` runs each built-in workflow's simulated flow."""

    def setUp(self):
        self.w = Worker(env={"CORVANE_MEDIA_DIR": "{tmp}/output/media", "CORVANE_SETTINGS_PATH": "{tmp}/settings.json"})
        self.addCleanup(self.w.close)
        (self.w.folder / "settings.json").write_text(json.dumps({"workflows": [
            {"id": "my-grok", "name": "Mine", "workflowId": "grok_generate_image", "steps": []},
            {"id": "odd", "name": "Odd", "workflowId": "no_such_engine", "steps": []}]}))
        self.media = self.w.folder / "output" / "media"

    def run_flow(self, flow_id, prompt, run_id):
        return self.w.events("/runner/run-flow/" + flow_id, {
            "profile_id": "p1", "run_id": run_id, "source": "rest", "vars": {"prompt": prompt}})

    def test_every_engine_saves_an_image_per_prompt_line_into_the_media_folder(self):
        for n, flow_id in enumerate(ENGINES + ["my-grok"]):
            with self.subTest(flow=flow_id):
                events = self.run_flow(flow_id, "  a red fox \n\n  a boat  ", "queue_t%d" % n)
                self.assertEqual(types(events)[:2], ["flow_start", "browser_launched"])
                self.assertEqual(events[-1], {"type": "flow_done", "success": True})
                output = events[-2]["output"]
                self.assertEqual([i["prompt"] for i in output["images"]], ["a red fox", "a boat"])
                for path in output["image_paths"]:
                    self.assertEqual(Path(path).parent, self.media.resolve())
                    self.assertEqual(Path(path).read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
                progress = [e["message"] for e in events if e["type"] == "progress" and e["node_id"] == "generate"]
                self.assertEqual(progress, ["Generating image 1/2", "Generating image 2/2"])
                self.assertTrue(any(e["type"] == "screenshot" for e in events))
                _, record = self.w.json("GET", "/runner/executions/queue_t%d" % n)
                self.assertEqual((record["status"], record["output_paths"]), ("done", output["image_paths"]))
        self.assertEqual(len(list(self.media.glob("*.png"))), 12)

    def test_the_overview_counts_the_images_that_runs_saved(self):
        def made():
            _, overview = self.w.json("GET", "/runner/executions/overview?days=7")
            return [overview[block][kind] for block in ("week", "all") for kind in ("images", "videos", "files")]
        before = made()
        self.run_flow("whisk_generate_image", "a fox\na boat\na tree", "queue_o1")
        self.run_flow("grok_generate_image", "one more\n[fail] not this", "queue_o2")
        # the failed run saved its first image before it stopped
        self.assertEqual(made(), [before[0] + 4, before[1], before[2], before[3] + 4, before[4], before[5]])

    def test_a_failed_prompt_an_empty_one_and_unknown_ids(self):
        events = self.run_flow("whisk_generate_image", "fine\n[fail] this one", "queue_f1")
        self.assertEqual(events[-1], {"type": "flow_done", "success": False, "error": "Stand-in generation failed"})
        events = self.run_flow("gemini_generate_image", "   ", "queue_f2")
        self.assertEqual(events[-1]["error"], "Prompt cannot be empty")
        # Browser automation needs no prompt: it saves its page's screenshot.
        events = self.run_flow("browser_automation", "", "queue_f3")
        self.assertEqual(len(events[-2]["output"]["images"]), 1)
        for flow_id in ("odd", "nothing_here"):
            status, body = self.w.json("POST", "/runner/run-flow/" + flow_id, {"vars": {"prompt": "x"}})
            self.assertEqual((status, body), (404, {"error": "flow not found: " + flow_id}))
        status, body = self.w.json("POST", "/runner/run-flow/whisk_generate_image/sync", {"vars": {"prompt": "x"}})
        self.assertEqual((status, body["ok"], len(body["output"]["images"])), (200, True, 1))


if __name__ == "__main__":
    unittest.main()
