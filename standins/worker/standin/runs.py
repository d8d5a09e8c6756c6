"""Flow runs: a simulated walk through the flow's nodes, streamed as run events.

Flow document (the parts read here): "nodes", a list of {id, type, label, group, next, params};
"groups", a list of {id, label}. A "loop" node runs the nodes of the group named by its
params.group once per iteration (params.times, or params.items with params.var); a
"condition" node jumps to params.if_true or params.if_false; "human_pause" and
"session_guard" (or "login") wait for the window's confirmation signal.
"""

import base64
import itertools
import json
import re
import select
import socket
import threading
import time
from collections import deque

from . import workflows
from .images import tiny_jpeg_b64

STEP_LIMIT = 10000
EVENT_HISTORY_LIMIT = 5000
_TEMPLATE = re.compile(r"\{\{\s*([^{}\s]+)\s*\}\}")


class Run:
    """One active run and the signals sent to it."""

    def __init__(self, run_id, flow, body, source):
        self.run_id = run_id
        self.flow = flow if isinstance(flow, dict) else {}
        self.body = body
        self.source = source
        self.profile_id = body.get("profile_id") if isinstance(body.get("profile_id"), str) else None
        self.keep_tab = body.get("keep_tab") is True
        self.headless = body.get("headless") is True
        self.cond = threading.Condition()
        self.signals = deque(maxlen=100)
        self.stop_event = threading.Event()
        self.stopped = False
        self.closed = False

    def signal(self, text):
        with self.cond:
            if text == "stop":
                self.stopped = True
                self.stop_event.set()
            elif text == "close":
                self.closed = True
                self.stop_event.set()
            else:
                self.signals.append(text)
            self.cond.notify_all()

    def interrupted(self):
        return self.stopped or self.closed

    def take(self, predicate, timeout=0.1):
        """Wait up to `timeout` for a signal that satisfies predicate; None when there is none."""
        with self.cond:
            for text in list(self.signals):
                if predicate(text):
                    self.signals.remove(text)
                    return text
            if self.interrupted():
                return None
            self.cond.wait(timeout)
            for text in list(self.signals):
                if predicate(text):
                    self.signals.remove(text)
                    return text
        return None


class Runs:
    """Active runs by id."""

    def __init__(self):
        self._lock = threading.Lock()
        self._runs = {}

    def add(self, run):
        with self._lock:
            if run.run_id in self._runs:
                return False
            self._runs[run.run_id] = run
            return True

    def remove(self, run):
        with self._lock:
            if self._runs.get(run.run_id) is run:
                del self._runs[run.run_id]

    def get(self, run_id):
        with self._lock:
            return self._runs.get(run_id)

    def active(self):
        with self._lock:
            return list(self._runs.values())


class CollectSink:
    """A sink that keeps the events, for the synchronous run routes."""

    def __init__(self):
        self.events = []
        self.stop_event = None

    def send(self, value):
        self.events.append(value)

    def raw_block(self, data):
        for line in data.splitlines():
            if line.strip():
                self.events.append(json.loads(line))

    def end(self):
        pass


class _Ended(Exception):
    pass


def parse_run_from(signal):
    """(start key, stop key or None) of a "run_from:" signal; the stop part is split at the last ":stop:"."""
    rest = signal[len("run_from:"):]
    marker = rest.rfind(":stop:")
    if marker < 0:
        return rest, None
    return rest[:marker], rest[marker + len(":stop:"):]


def render(value, variables):
    """Replace {{name}} in texts (recursively) with the variable's value."""
    if isinstance(value, str):
        def sub(match):
            found = variables.get(match.group(1))
            if found is None:
                return ""
            return found if isinstance(found, str) else json.dumps(found, ensure_ascii=False)
        whole = _TEMPLATE.fullmatch(value.strip()) if value.strip() == value else None
        if whole and whole.group(1) in variables:
            return variables[whole.group(1)]
        return _TEMPLATE.sub(sub, value)
    if isinstance(value, list):
        return [render(v, variables) for v in value]
    if isinstance(value, dict):
        return {k: render(v, variables) for k, v in value.items()}
    return value


def evaluate_condition(params, variables):
    if "result" in params and isinstance(params["result"], bool):
        return params["result"]
    if "var" in params:
        left = variables.get(params["var"])
    else:
        left = render(params.get("left"), variables)
    op = params.get("op", "truthy")
    right = render(params.get("value"), variables)
    try:
        if op in ("eq", "=="):
            return left == right or (left is not None and str(left) == str(right))
        if op in ("ne", "!="):
            return not (left == right or (left is not None and str(left) == str(right)))
        if op in ("gt", ">"):
            return float(left) > float(right)
        if op in ("ge", ">="):
            return float(left) >= float(right)
        if op in ("lt", "<"):
            return float(left) < float(right)
        if op in ("le", "<="):
            return float(left) <= float(right)
        if op == "contains":
            return right is not None and str(right) in (left if isinstance(left, (str, list)) else str(left))
        if op == "exists":
            return left is not None
        if op == "empty":
            return left in (None, "", [], {})
    except (TypeError, ValueError):
        return False
    return bool(left)


class FlowExecutor:
    """Walks one flow for one run and writes its events to a sink."""

    def __init__(self, app, run, sink, node_delay_ms=0, faults=()):
        self.app = app
        self.run = run
        self.sink = sink
        self.node_delay = max(0, node_delay_ms or 0) / 1000.0
        self.faults = set(faults)
        self.conn = None
        flow = run.flow
        self.nodes = [n for n in flow.get("nodes", []) if isinstance(n, dict)] \
            if isinstance(flow.get("nodes"), list) else []
        self.index = {}
        for i, node in enumerate(self.nodes):
            node_id = node.get("id")
            if isinstance(node_id, str) and node_id not in self.index:
                self.index[node_id] = i
        self.group_first = {}
        for i, node in enumerate(self.nodes):
            group = node.get("group")
            if isinstance(group, str) and group not in self.group_first:
                self.group_first[group] = i
        # Loop bodies: the members of the group a loop node names.
        self.body = {}
        self.body_owner = {}
        for i, node in enumerate(self.nodes):
            if node.get("type") != "loop":
                continue
            params = node.get("params") if isinstance(node.get("params"), dict) else {}
            group = params.get("group", params.get("body"))
            if not isinstance(group, str):
                continue
            members = [j for j, n in enumerate(self.nodes) if n.get("group") == group and j != i]
            self.body[i] = members
            for j in members:
                self.body_owner.setdefault(j, i)
        inputs = run.body.get("vars")
        self.vars = dict(inputs) if isinstance(inputs, dict) else {}
        defaults = flow.get("vars")
        if isinstance(defaults, dict):
            for key, value in defaults.items():
                self.vars.setdefault(key, value)
        self.current_url = "about:blank"
        self.output = None
        self.streamed = False
        self.shot_seq = 0
        self.record = None
        self.steps = 0

    # Events.
    def emit(self, event):
        if self.record is not None and len(self.record["events"]) < EVENT_HISTORY_LIMIT:
            kept = dict(event)
            if kept.get("type") == "screenshot" and "data" in kept:
                kept.pop("data")
            self.record["events"].append(kept)
        self.sink.send(event)

    def stream_text(self, node, text):
        """`text` as `text_delta` events, a word (with its trailing blanks) each."""
        for piece in re.findall(r"\S+\s*", text):
            self.check_interrupt()
            self.streamed = True
            self.emit({"type": "text_delta", "node_id": node.get("id"), "delta": piece})

    def node_event(self, kind, node, iteration, **extra):
        event = {"type": kind, "node_id": node.get("id")}
        if iteration is not None:
            event["iter"] = iteration
        event.update(extra)
        self.emit(event)

    def screenshot(self, node, iteration):
        self.shot_seq += 1
        grey = 40 + (self.shot_seq * 37) % 180
        data = tiny_jpeg_b64(grey)
        name = "shot_%04d.jpg" % self.shot_seq
        if self.record is not None:
            self.record["shots"][name] = base64.b64decode(data)
        event = {"type": "screenshot", "node_id": node.get("id"), "data": data, "url": self.current_url,
                 "path": name}
        if iteration is not None:
            event["iter"] = iteration
        self.emit(event)

    # Waiting.
    def client_gone(self):
        conn = self.conn
        if conn is None:
            return False
        try:
            readable, _, _ = select.select([conn], [], [], 0)
            if readable:
                return conn.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True
        return False

    def check_interrupt(self):
        if self.run.interrupted():
            raise _Ended()
        if self.client_gone():
            self.note_disconnect()
            self.run.closed = True
            raise _Ended()

    def note_disconnect(self):
        recorder = getattr(self.app, "disconnects", None)
        if recorder is not None:
            recorder.add(self.run.run_id, "stream")

    def stall(self, seconds):
        """Hold the node until the client leaves, the run is stopped or `seconds` pass (None: no limit)."""
        deadline = None if seconds is None else time.monotonic() + seconds
        stalled = getattr(self.app, "stalled", None)
        if stalled is not None:
            stalled.add(self.run.run_id)
        try:
            while deadline is None or time.monotonic() < deadline:
                if self.run.interrupted():
                    raise _Ended()
                conn = self.conn
                if conn is None:
                    self.run.stop_event.wait(0.05)
                    continue
                try:
                    readable, _, _ = select.select([conn], [], [], 0.05)
                    gone = bool(readable) and conn.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    gone = True
                if gone:
                    self.note_disconnect()
                    self.run.closed = True
                    raise _Ended()
        finally:
            if stalled is not None:
                stalled.discard(self.run.run_id)

    def wait_signal(self, wanted):
        while True:
            self.check_interrupt()
            if self.run.take(lambda s: s == wanted, 0.1) is not None:
                return

    def sleep(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            self.check_interrupt()
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self.run.stop_event.wait(min(left, 0.05))

    # Structure.
    def resolve(self, target):
        if not isinstance(target, str):
            return None
        if target in self.index:
            return self.index[target]
        return self.group_first.get(target)

    def successor(self, i):
        node = self.nodes[i]
        if "next" in node and node.get("next") is not None:
            return self.resolve(node.get("next"))
        return i + 1

    @staticmethod
    def key(node, iteration):
        return node.get("id") if iteration is None else "%s_%d" % (node.get("id"), iteration)

    def locate(self, key):
        """(index, iteration) of a node key, or None."""
        if key in self.index:
            return self.index[key], None
        found = re.fullmatch(r"(.*)_(\d+)", key)
        if found and found.group(1) in self.index:
            return self.index[found.group(1)], int(found.group(2))
        return None

    # Walking.
    def walk(self, start, stop_key=None, start_iter=None):
        """Run from node index `start`; answers "done", "stopped-at-key" or raises on failure."""
        i = start
        if start_iter is None and i in self.body_owner:
            start_iter = 0
        if start_iter is not None and i in self.body_owner:
            loop_index = self.body_owner[i]
            members = self.body[loop_index]
            for j in members[members.index(i):]:
                if self.exec_node(j, start_iter, stop_key) == "stop-key":
                    return "stop-key"
            i = self.successor(loop_index)
        while i is not None and 0 <= i < len(self.nodes):
            if i in self.body_owner and self.body_owner[i] != i:
                i += 1
                continue
            outcome = self.exec_node(i, None, stop_key)
            if outcome == "stop-key":
                return "stop-key"
            if outcome == "return":
                return "done"
            if isinstance(outcome, tuple):
                i = outcome[1]
                continue
            i = self.successor(i)
        return "done"

    def exec_node(self, i, iteration, stop_key):
        self.steps += 1
        if self.steps > STEP_LIMIT:
            raise _Failed(self.nodes[i], iteration, "step limit reached (a loop without end?)")
        self.check_interrupt()
        node = self.nodes[i]
        kind = node.get("type") if isinstance(node.get("type"), str) else ""
        params = node.get("params") if isinstance(node.get("params"), dict) else {}
        params = render(params, self.vars)
        began = time.monotonic()
        self.node_event("node_start", node, iteration)
        if self.node_delay:
            self.sleep(self.node_delay)
        outcome = None
        output = {}
        if params.get("fail") or kind == "fail":
            raise _Failed(node, iteration, params.get("error") or "Stand-in failure at " + str(node.get("id")))
        if kind == "browser_session":
            output = {"browser": "standin", "profile_id": self.run.profile_id, "headless": self.run.headless}
        elif kind in ("goto", "new_tab"):
            self.current_url = params.get("url") or self.current_url
            output = {"url": self.current_url}
            self.screenshot(node, iteration)
        elif kind == "screenshot":
            self.screenshot(node, iteration)
            output = {"url": self.current_url}
        elif kind == "stall":
            seconds = params.get("s")
            self.stall(float(seconds) if isinstance(seconds, (int, float)) else None)
            output = {"stalled": True}
        elif kind == "wait":
            ms = params.get("ms", (params.get("seconds") or 0) * 1000)
            try:
                ms = float(ms)
            except (TypeError, ValueError):
                ms = 0
            self.sleep(min(max(ms, 0), 5000) / 1000.0)
            output = {"waited_ms": ms}
        elif kind in ("extract", "eval_js", "poll_until_change"):
            name = params.get("output_var") or params.get("var") or params.get("name") or "text"
            value = params.get("value", "Stand-in text from " + str(params.get("selector", "page")))
            self.vars[name] = value
            output = {name: value}
        elif kind == "poll_stream_text":
            text = str(params.get("text", "Stand-in streamed answer."))
            name = params.get("output_var") or "response"
            self.stream_text(node, text)
            self.vars[name] = text
            output = {name: text}
        elif kind == "set_var":
            name = params.get("name") or params.get("var") or "value"
            value = params.get("value")
            self.vars[name] = value
            output = {name: value}
        elif kind == "emit_progress":
            self.emit({"type": "progress", "node_id": node.get("id"),
                       "message": params.get("message", "progress")})
            output = {"message": params.get("message", "progress")}
        elif kind == "human_pause":
            message = params.get("message")
            extra = {"message": message} if isinstance(message, str) else {}
            self.node_event("human_pause", node, iteration, **extra)
            self.wait_signal("confirm_human_pause")
            output = {"confirmed": True}
        elif kind in ("session_guard", "login"):
            if not params.get("logged_in"):
                self.node_event("login_required", node, iteration,
                                platform=params.get("platform", "website"),
                                message=params.get("message", "Please sign in, then confirm."))
                self.wait_signal("confirm_login")
            output = {"logged_in": True, "platform": params.get("platform", "website")}
        elif kind == "condition":
            result = evaluate_condition(params, self.vars)
            target = node.get("params", {}).get("if_true" if result else "if_false") \
                if isinstance(node.get("params"), dict) else None
            output = {"result": result}
            if target is not None:
                output["next"] = target
                outcome = ("jump", self.resolve(target))
        elif kind == "loop":
            output = self.loop(i, node, params, stop_key)
            if output == "stop-key":
                return "stop-key"
            if output == "return":
                outcome, output = "return", {"returned": True}
        elif kind == workflows.IMAGE_NODE:
            result, error = workflows.run_generation(self, node, params)
            if error:
                raise _Failed(node, iteration, error)
            self.output = result
            output = {"images": len(result["images"])}
        elif kind == "return":
            value = params.get("value", None)
            self.output = value
            output = {"value": value}
            # The answer goes out as text too, as a worker streams a flow's reply, unless a node streamed it.
            if not self.streamed:
                self.stream_text(node, returned_text(value))
            outcome = "return"
        else:
            output = {"ok": True}
        duration = int((time.monotonic() - began) * 1000)
        self.node_event("node_done", node, iteration, output=output, duration_ms=duration)
        if stop_key is not None and self.key(node, iteration) == stop_key:
            return "stop-key"
        return outcome

    def loop(self, i, node, params, stop_key):
        members = self.body.get(i, [])
        items = params.get("items")
        if isinstance(items, list):
            sequence = items
        else:
            try:
                times = int(params.get("times", params.get("count", 1)))
            except (TypeError, ValueError):
                times = 1
            sequence = list(range(max(0, min(times, 1000))))
        var = params.get("var") or "item"
        for iteration, item in enumerate(sequence):
            self.check_interrupt()
            self.vars[var] = item
            self.vars["index"] = iteration
            self.node_event("loop_iter_start", node, iteration)
            for j in members:
                outcome = self.exec_node(j, iteration, stop_key)
                if outcome == "stop-key":
                    return "stop-key"
                if outcome == "return":
                    return "return"
        return {"iterations": len(sequence)}

    def final_output(self):
        if isinstance(self.output, dict):
            return self.output
        if self.output is not None:
            return {"value": self.output, "vars": self.vars}
        return {"vars": self.vars}


def returned_text(value):
    """The text of a flow's returned value: its `response` text, the text itself, or its texts one a line."""
    if isinstance(value, str):
        return value
    if isinstance(value, dict):
        if isinstance(value.get("response"), str):
            return value["response"]
        return "\n".join(v for v in value.values() if isinstance(v, str))
    return ""


class _Failed(Exception):
    def __init__(self, node, iteration, error):
        super().__init__(error)
        self.node = node
        self.iteration = iteration
        self.error = error


def _pass(ex, start=0, stop_key=None, iteration=None, fast_events=0, fast_event="log", first=False):
    """One walk through the flow with its closing events; (status, error)."""
    try:
        if fast_events:
            stream_fast(ex, fast_events, fast_event)
        else:
            ex.walk(start, stop_key, iteration)
        if first:
            ex.emit({"type": "flow_output", "output": ex.final_output()})
        ex.emit({"type": "flow_done", "success": True})
        return "done", None
    except _Failed as failure:
        event = {"type": "node_error", "node_id": failure.node.get("id"), "error": failure.error}
        if failure.iteration is not None:
            event["iter"] = failure.iteration
        ex.emit(event)
        ex.emit({"type": "flow_done", "success": False, "error": failure.error})
        return "error", failure.error


def execute(app, run, sink, record, node_delay_ms=0, faults=(), fast_events=0, fast_event="log", conn=None,
            on_finished=None):
    """Run the flow through the sink and answer (status, error).

    `on_finished(status, error)` is called at the end of every pass. A canvas run with keep_tab
    stays open after its pass and answers "run_from:" signals until "close" or "stop".
    """
    ex = FlowExecutor(app, run, sink, node_delay_ms, faults)
    ex.record = record
    ex.conn = conn
    status, error = "cancelled", None
    in_pass = True
    try:
        ex.emit({"type": "flow_start", "run_id": run.run_id, "flow_id": record["flow_id"]})
        if "split_utf8" in ex.faults:
            ex.emit({"type": "log", "message": "Tiếng Việt — ✓ đã sẵn sàng"})
        if run.profile_id:
            app.pool.begin_run(run.profile_id, run.run_id, run.headless, run.body.get("browser_type"))
        ex.emit({"type": "browser_launched", "profile_id": run.profile_id, "headless": run.headless})
        status, error = _pass(ex, fast_events=fast_events, fast_event=fast_event, first=True)
        in_pass = False
        if on_finished:
            on_finished(status, error)
        hold = run.keep_tab and run.source == "canvas"
        while True:
            text = run.take(lambda t: t.startswith("run_from:"), 0.1 if hold else 0)
            if text is None:
                if not hold:
                    break
                ex.check_interrupt()
                continue
            start_key, stop_key = parse_run_from(text)
            found = ex.locate(start_key)
            if found is None:
                ex.emit({"type": "error", "error": "Unknown node: " + start_key})
                continue
            ex.steps = 0
            in_pass = True
            status, error = _pass(ex, found[0], stop_key, found[1])
            in_pass = False
            if on_finished:
                on_finished(status, error)
    except _Ended:
        if in_pass and run.stopped:
            status, error = "cancelled", "stopped"
            ex.emit({"type": "error", "error": "stopped"})
            ex.emit({"type": "flow_done", "success": False})
        elif in_pass:
            status, error = "cancelled", None
    finally:
        if run.profile_id:
            app.pool.end_run(run.profile_id, run.run_id, run.keep_tab)
        record["output_json"] = ex.final_output()
        record["vars_json"] = ex.vars
    return status, error


FAST_LINES = {
    "log": '{"type":"log","seq":%d,"message":"event"}\n',
    # The delta holds the sequence number too, so a relayed text shows loss and order.
    "text_delta": '{"type":"text_delta","seq":%d,"delta":"%d "}\n',
}


def stream_fast(ex, count, kind="log"):
    """`count` small events of `kind` ("log" or "text_delta"), framed in large blocks; a negative count streams
    without end (until the run is stopped or the client goes). `long_line` sends one line that never ends."""
    if kind == "long_line":
        ex.sink.raw_block(b'{"type":"log","message":"')
        while True:
            ex.check_interrupt()
            ex.sink.raw_block(b"a" * 65536)
    line = FAST_LINES.get(kind, FAST_LINES["log"])
    width = line.count("%d")
    block = []
    for seq in (itertools.count() if count < 0 else range(count)):
        block.append(line % ((seq,) * width))
        if len(block) == 2000:
            ex.check_interrupt()
            ex.sink.raw_block("".join(block).encode("ascii"))
            block = []
    if block:
        ex.sink.raw_block("".join(block).encode("ascii"))
    if ex.record is not None:
        ex.record["events"].append({"type": "log", "message": "%d fast events" % count})