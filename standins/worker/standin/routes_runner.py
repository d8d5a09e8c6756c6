"""Runner routes: runs, signals, validation, node types, history, covers, flows, usage."""

import base64
import datetime
import json
import os
import queue
import re
import time
from pathlib import Path

from .http import LineStream
from .images import tiny_jpeg
from .runs import Run, CollectSink, execute
from .workflows import workflow_flow

SAFE_ID = re.compile(r"^[A-Za-z0-9_-]+$")

NODE_TYPES = [
    ("browser_session", "Browser session", "nav"), ("session_guard", "Session guard", "nav"),
    ("goto", "Go to page", "nav"), ("new_tab", "New tab", "nav"), ("switch_tab", "Switch tab", "nav"),
    ("close_tab", "Close tab", "nav"), ("click", "Click", "action"), ("type", "Type text", "action"),
    ("scroll", "Scroll", "action"), ("hover", "Hover", "action"), ("key_press", "Key press", "action"),
    ("hotkey", "Hotkey", "action"), ("upload_file", "Upload file", "action"),
    ("upload_via_chooser", "Upload via chooser", "action"), ("wait", "Wait", "action"),
    ("extract", "Extract", "extract"), ("extract_baseline", "Extract baseline", "extract"),
    ("eval_js", "Run script", "extract"), ("poll_until_change", "Poll until change", "extract"),
    ("poll_stream_text", "Poll streamed text", "extract"), ("download_file", "Download file", "media"),
    ("save_images_to_library", "Save images to library", "media"),
    ("resolve_images", "Resolve images", "media"), ("screenshot", "Screenshot", "media"),
    ("condition", "Condition", "control"), ("loop", "Loop", "control"), ("subflow", "Subflow", "control"),
    ("return", "Return", "control"), ("set_var", "Set variable", "control"),
    ("emit_progress", "Emit progress", "io"), ("human_pause", "Human pause", "io"),
]


def register(router):
    r = router.route
    r("POST", "/runner/run", post_run)
    r("POST", "/runner/run-flow/{flow_id}/sync", post_run_flow_sync)
    r("POST", "/runner/run-flow/{flow_id}", post_run_flow)
    r("POST", "/runner/signal/{run_id}", post_signal)
    r("POST", "/runner/validate", post_validate)
    r("GET", "/runner/node-types", get_node_types)
    r("GET", "/runner/agent/last-seen", get_last_seen)
    r("GET", "/runner/executions/stream", get_execution_stream)
    r("GET", "/runner/executions/overview", get_overview)
    r("GET", "/runner/executions", get_executions)
    r("GET", "/runner/executions/{run_id}/shots/{name}", get_shot)
    r("POST", "/runner/executions/{run_id}/promote-cover", post_promote_cover)
    r("GET", "/runner/executions/{run_id}", get_execution)
    r("DELETE", "/runner/executions/{run_id}", delete_execution)
    r("POST", "/runner/flows/{flow_id}/cover", post_flow_cover)
    r("GET", "/runner/flows/{flow_id}", get_flow)
    r("POST", "/runner/flows/{flow_id}", post_flow)
    r("GET", "/runner/runs", get_runs)
    r("GET", "/runner/capacity", get_capacity)
    r("GET", "/runner/usage/summary", get_usage)


# Flow files.
def flow_path(app, flow_id):
    """The user copy, else the built-in copy, else None (the id must be a safe name)."""
    if not SAFE_ID.match(flow_id or ""):
        return None
    for folder in (app.config.flows_dir, app.config.builtin_flows_dir):
        if folder:
            path = Path(folder) / (flow_id + ".json")
            if path.is_file():
                return path
    return None


def load_flow(app, flow_id):
    path = flow_path(app, flow_id)
    if path is None:
        return None
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


def runnable_flow(app, flow_id):
    """The stored flow of that id, else the simulated flow of the workflow of that id, else None."""
    flow = load_flow(app, flow_id)
    if isinstance(flow, dict):
        return flow
    return workflow_flow(app, flow_id)


def new_record(app, run, flow_id):
    flow = run.flow
    now = time.time()
    title = flow.get("title") if isinstance(flow.get("title"), str) else None
    return {"run_id": run.run_id, "flow_id": flow_id, "flow_name": title or flow_id,
            "source": run.source, "status": "running", "created_at": now, "started_at": now,
            "finished_at": None, "duration_ms": None, "error": None, "profile_id": run.profile_id,
            "events": [], "shots": {}, "flow_snapshot": flow, "flow_changed": False,
            "flow_exists": flow_path(app, flow_id or "") is not None, "vars_json": None,
            "vars_complete": True, "output_json": None, "output_paths": []}


def close_record(app, record, status, error):
    now = time.time()
    record["status"] = status
    record["error"] = error
    record["finished_at"] = now
    record["duration_ms"] = int((now - record["started_at"]) * 1000)
    app.history.finished(record["run_id"])


# Runs.
def post_run(req):
    body = req.json_body()
    if not isinstance(body, dict):
        req.send_json(400, {"error": "body must be a JSON object"})
        return
    flow = body.get("flow")
    if not isinstance(flow, dict):
        req.send_json(400, {"error": "flow must be a JSON object"})
        return
    flow_id = flow.get("id") if isinstance(flow.get("id"), str) else ""
    stream_run(req, body, flow, flow_id)


def post_run_flow(req):
    body = req.json_body({})
    if not isinstance(body, dict):
        req.send_json(400, {"error": "body must be a JSON object"})
        return
    flow_id = req.params["flow_id"]
    if not SAFE_ID.match(flow_id):
        req.send_json(400, {"error": "invalid flow id"})
        return
    flow = runnable_flow(req.app, flow_id)
    if not isinstance(flow, dict):
        req.send_json(404, {"error": "flow not found: " + flow_id})
        return
    profile_id = body.get("profile_id")
    if isinstance(profile_id, str) and profile_id in req.app.pool.busy_profiles():
        req.send_json(409, {"error": "Profile is busy"})
        return
    stream_run(req, body, flow, flow_id)


def _run_id(body, prefix):
    run_id = body.get("run_id")
    if isinstance(run_id, str) and run_id:
        return run_id
    return "%s_%d" % (prefix, int(time.time() * 1000))


def stream_run(req, body, flow, flow_id):
    app = req.app
    script = flow.get("standin") if isinstance(flow.get("standin"), dict) else {}
    if "status" in script:
        text = script.get("body", "")
        req.send_text(int(script["status"]), text if isinstance(text, str) else json.dumps(text))
        return
    if "chunks" in script or "chunks_b64" in script:
        send_scripted_chunks(req, script)
        return
    if "output_bytes" in script:
        send_big_output(req, body, flow, int(script["output_bytes"]))
        return
    source = body.get("source") if isinstance(body.get("source"), str) else "canvas"
    run = Run(_run_id(body, "run"), flow, body, source)
    if not app.runs.add(run):
        req.send_json(409, {"error": "run already active: " + run.run_id})
        return
    faults = app.faults
    fault_names = faults.stream_fault_for(req.raw_path)
    if isinstance(script.get("fault"), str):
        fault_names |= {f.strip() for f in script["fault"].split(",") if f.strip()}
    stream = LineStream(req, fault_names,
                        after=script.get("fault_after", faults.get("stream_fault_after")),
                        stall_s=script.get("stall_s", faults.get("stall_s")),
                        split_delay_ms=faults.get("split_delay_ms"), stop_event=run.stop_event)
    record = new_record(app, run, flow_id)
    app.history.created(record)
    status, error = "interrupted", None
    try:
        stream.start()
        status, error = execute(app, run, stream, record,
                                node_delay_ms=script.get("node_delay_ms", faults.get("node_delay_ms")),
                                faults=fault_names,
                                fast_events=script.get("fast_events", faults.get("fast_events")),
                                fast_event=script.get("fast_event", faults.get("fast_event")),
                                conn=req.connection,
                                on_finished=lambda s, e: close_record(app, record, s, e))
        stream.end()
    finally:
        app.runs.remove(run)
        if record["finished_at"] is None or record["status"] != status:
            close_record(app, record, status, error)


def send_scripted_chunks(req, script):
    """Chunks exactly as the flow document gives them (raw framing tests)."""
    stream = LineStream(req)
    stream.start(int(script.get("stream_status", 200)))
    delay = (script.get("delay_ms") or 0) / 1000.0
    chunks = [c.encode("utf-8") for c in script.get("chunks", [])]
    chunks += [base64.b64decode(c) for c in script.get("chunks_b64", [])]
    for index, chunk in enumerate(chunks):
        if index and delay:
            time.sleep(delay)
        stream.chunk(chunk)
    if script.get("abort"):
        stream.abort()
    stream.end()


def send_big_output(req, body, flow, size):
    """A run whose one flow_output holds a response of `size` letters, written in 256 KiB blocks; stoppable."""
    app = req.app
    run = Run(_run_id(body, "run"), flow, body, "rest")
    if not app.runs.add(run):
        req.send_json(409, {"error": "run already active: " + run.run_id})
        return
    try:
        stream = LineStream(req)
        stream.start()
        stream.chunk(json.dumps({"type": "flow_start", "run_id": run.run_id}).encode("ascii") + b"\n")
        stream.chunk(b'{"type":"flow_output","output":{"response":"')
        block = b"a" * (256 * 1024)
        left = size
        while left > 0:
            if run.interrupted():
                stream.chunk(b'"}}\n{"type":"error","error":"stopped"}\n')
                stream.end()
                return
            stream.chunk(block[:left])
            left -= len(block)
        stream.chunk(b'"}}\n{"type":"flow_done","success":true}\n')
        stream.end()
    finally:
        app.runs.remove(run)


def run_sync(req, flow, flow_id, body, prefix):
    app = req.app
    source = body.get("source") if isinstance(body.get("source"), str) else "rest"
    run = Run(_run_id(body, prefix), flow, body, source)
    if not app.runs.add(run):
        return {"ok": False, "output": None, "error": "run already active"}
    sink = CollectSink()
    record = new_record(app, run, flow_id)
    app.history.created(record)
    status, error = "error", None
    try:
        status, error = execute(app, run, sink, record, node_delay_ms=app.faults.get("node_delay_ms"))
    finally:
        app.runs.remove(run)
        close_record(app, record, status, error)
    output = None
    for event in sink.events:
        if event.get("type") == "flow_output":
            output = event.get("output")
    return {"ok": status == "done", "output": output, "error": error, "run_id": run.run_id}


def post_run_flow_sync(req):
    body = req.json_body({})
    flow_id = req.params["flow_id"]
    flow = runnable_flow(req.app, flow_id) if SAFE_ID.match(flow_id) else None
    if not isinstance(flow, dict):
        req.send_json(404, {"ok": False, "output": None, "error": "flow not found: " + flow_id})
        return
    req.send_json(200, run_sync(req, flow, flow_id, body if isinstance(body, dict) else {}, "sync"))


def post_signal(req):
    body = req.json_body()
    if not isinstance(body, dict) or not isinstance(body.get("signal"), str):
        req.send_json(400, {"ok": False, "error": "signal must be a string"})
        return
    run = req.app.runs.get(req.params["run_id"])
    if run is None:
        req.send_json(404, {"ok": False, "error": "unknown run"})
        return
    run.signal(body["signal"])
    req.send_json(200, {"ok": True})


SCRIPT_NODE_TYPES = {"run_js", "eval_js"}


def validate_flow(flow):
    errors, warnings = [], []
    if not isinstance(flow, dict):
        return ["flow must be a JSON object"], warnings
    nodes = flow.get("nodes")
    if not isinstance(nodes, list):
        errors.append("flow has no 'nodes' array")
        nodes = []
    seen = set()
    for position, node in enumerate(nodes):
        if not isinstance(node, dict):
            errors.append("node %d is not an object" % position)
            continue
        node_id = node.get("id")
        if not isinstance(node_id, str) or not node_id:
            errors.append("node %d has no string 'id'" % position)
        elif node_id in seen:
            errors.append("duplicate node id '%s'" % node_id)
        else:
            seen.add(node_id)
        if not isinstance(node.get("type"), str):
            errors.append("node %s has no string 'type'" % (node_id if isinstance(node_id, str) else position))
        elif node["type"] in SCRIPT_NODE_TYPES:
            warnings.append({"code": "SEC_SCRIPT", "message": "Node chạy mã JavaScript trên trang.",
                             "hint": "Chỉ dùng flow này khi bạn tin nguồn của nó.",
                             "node_id": node_id if isinstance(node_id, str) else None})
    if "title" not in flow:
        warnings.append({"code": "NO_TITLE", "message": "The flow has no title."})
    return errors, warnings


def post_validate(req):
    body = req.json_body()
    flow = body.get("flow") if isinstance(body, dict) else None
    if isinstance(flow, dict) and isinstance(flow.get("standin_validate"), dict):
        canned = flow["standin_validate"]
        reply = canned.get("body", "")
        req.send_bytes(int(canned.get("status", 200)),
                       (reply if isinstance(reply, str) else json.dumps(reply)).encode("utf-8"),
                       "application/json")
        return
    errors, warnings = validate_flow(flow)
    req.send_json(200, {"ok": not errors, "errors": errors, "warnings": warnings})


def get_node_types(req):
    req.send_json(200, [{"type": t, "label": label, "category": cat} for t, label, cat in NODE_TYPES])


def get_last_seen(req):
    req.send_json(200, req.app.agent.view())


# History.
def get_executions(req):
    q = req.query
    try:
        limit = max(1, min(int(q.get("limit", "50")), 500))
    except ValueError:
        limit = 50
    try:
        before = float(q["before"]) if q.get("before") else None
    except ValueError:
        before = None
    page, next_before = req.app.history.summaries(q.get("flow_id") or None, q.get("status") or None,
                                                  q.get("source") or None, before, limit)
    req.send_json(200, {"executions": page, "next_before": next_before})


def _public(record):
    return {k: v for k, v in record.items() if k != "shots"}


def get_execution(req):
    record = req.app.history.get(req.params["run_id"])
    if record is None:
        req.send_json(404, {"error": "run not found"})
        return
    req.send_json(200, _public(record))


def delete_execution(req):
    if req.app.history.delete(req.params["run_id"]):
        req.send_json(200, {"ok": True})
    else:
        req.send_json(404, {"ok": False, "error": "run not found"})


def get_shot(req):
    record = req.app.history.get(req.params["run_id"])
    shot = record["shots"].get(req.params["name"]) if record else None
    if shot is None:
        req.send_json(404, {"error": "screenshot not found"})
        return
    req.send_bytes(200, shot, "image/jpeg")


def _day(ts):
    return datetime.datetime.fromtimestamp(ts, datetime.timezone.utc).strftime("%Y-%m-%d")


IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".webp", ".gif")
VIDEO_SUFFIXES = (".mp4", ".webm", ".mov")


def _output_kind(path):
    """The overview's count an output file goes to: "images", "videos" or "files"."""
    name = str(path).lower()
    if name.endswith(IMAGE_SUFFIXES):
        return "images"
    return "videos" if name.endswith(VIDEO_SUFFIXES) else "files"


def get_overview(req):
    try:
        days = max(1, min(int(req.query.get("days", "30")), 366))
    except ValueError:
        days = 30
    records = req.app.history.all()
    now = time.time()

    def block(since):
        chosen = [r for r in records if r["created_at"] >= since]
        made = {"images": 0, "videos": 0, "files": 0}
        for r in chosen:
            for path in r.get("output_paths") or []:
                made[_output_kind(path)] += 1
        return {"total": len(chosen), "completed": sum(r["status"] == "done" for r in chosen),
                "errors": sum(r["status"] == "error" for r in chosen),
                "running": sum(r["status"] == "running" for r in chosen),
                "saved_ms": sum(r["duration_ms"] or 0 for r in chosen),
                "flows_used": len({r["flow_id"] for r in chosen}), **made}

    daily = []
    for back in range(days - 1, -1, -1):
        day = _day(now - back * 86400)
        chosen = [r for r in records if _day(r["created_at"]) == day]
        daily.append({"day": day, "total": len(chosen), "ok": sum(r["status"] == "done" for r in chosen),
                      "err": sum(r["status"] == "error" for r in chosen)})
    top = {}
    for r in records:
        entry = top.setdefault(r["flow_id"], {"flow_id": r["flow_id"], "flow_name": r["flow_name"],
                                              "runs": 0, "saved_ms": 0})
        entry["runs"] += 1
        entry["saved_ms"] += r["duration_ms"] or 0
    req.send_json(200, {"week": block(now - 7 * 86400), "month": block(now - 30 * 86400), "all": block(0),
                        "daily": daily,
                        "top_flows": sorted(top.values(), key=lambda e: -e["runs"])[:10]})


def get_execution_stream(req):
    """Server-sent run notices, kept open until the client leaves."""
    app = req.app
    subscription = app.notices.subscribe()
    stream = LineStream(req, content_type="text/event-stream")
    try:
        stream.start()
        stream.chunk(b": connected\n\n")
        while True:
            try:
                notice = subscription.get(timeout=10)
            except queue.Empty:
                stream.chunk(b": ping\n\n")
                continue
            stream.chunk(b"data: " + json.dumps(notice, ensure_ascii=False).encode("utf-8") + b"\n\n")
    finally:
        app.notices.unsubscribe(subscription)


# Covers.
def _write_cover(app, flow_id, data):
    folder = Path(app.config.covers_dir)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / (flow_id + ".jpg")
    temp = folder / (".%s.jpg.tmp" % flow_id)
    temp.write_bytes(data)
    os.replace(temp, path)
    return str(path.resolve())


def post_promote_cover(req):
    body = req.json_body({})
    flow_id = body.get("flow_id") if isinstance(body, dict) else None
    if not isinstance(flow_id, str) or not SAFE_ID.match(flow_id):
        req.send_json(400, {"error": "invalid flow_id"})
        return
    record = req.app.history.get(req.params["run_id"])
    if record is None:
        req.send_json(404, {"error": "run not found"})
        return
    shots = record["shots"]
    data = shots[sorted(shots)[-1]] if shots else tiny_jpeg(160, 16)
    req.send_json(200, {"path": _write_cover(req.app, flow_id, data)})


def post_flow_cover(req):
    flow_id = req.params["flow_id"]
    if not SAFE_ID.match(flow_id):
        req.send_json(400, {"error": "invalid flow id"})
        return
    req.send_json(200, {"path": _write_cover(req.app, flow_id, tiny_jpeg(96, 16))})


def get_flow(req):
    flow = load_flow(req.app, req.params["flow_id"])
    if flow is None:
        req.send_json(404, {"error": "flow not found"})
        return
    req.send_json(200, flow)


def post_flow(req):
    """Store a flow under the user flows folder (store installs)."""
    slug = req.params["flow_id"]
    body = req.json_body()
    folder = req.app.config.flows_dir
    if not SAFE_ID.match(slug):
        req.send_text(400, "Invalid flow id")
        return
    if not isinstance(body, dict) or not isinstance(body.get("flow"), dict):
        req.send_text(400, "Body must hold a flow object")
        return
    if not folder:
        req.send_text(500, "No flows folder configured")
        return
    path = Path(folder) / (slug + ".json")
    if path.exists() and body.get("overwrite") is not True:
        req.send_text(409, "Flow already exists")
        return
    errors, warnings = validate_flow(body["flow"])
    if errors:
        req.send_text(422, "; ".join(errors))
        return
    Path(folder).mkdir(parents=True, exist_ok=True)
    temp = Path(folder) / (".%s.json.tmp" % slug)
    temp.write_text(json.dumps(body["flow"], ensure_ascii=False, indent=2, sort_keys=True), encoding="utf-8")
    os.replace(temp, path)
    req.send_json(200, {"warnings": warnings})


def get_runs(req):
    runs = [{"run_id": r.run_id, "flow_id": r.flow.get("id"), "status": "running", "source": r.source,
             "profile_id": r.profile_id} for r in req.app.runs.active()]
    req.send_json(200, {"runs": runs})


def get_capacity(req):
    used = len(req.app.runs.active())
    total = max(4, used)
    req.send_json(200, {"slots_total": total, "used": used, "free": total - used, "queued": 0})


def get_usage(req):
    since = req.query.get("since", "")
    days = {}
    for r in req.app.history.all():
        if r["status"] == "running":
            continue
        day = _day(r["created_at"])
        if since and day < since:
            continue
        flows = days.setdefault(day, {})
        row = flows.setdefault(r["flow_id"], {"flow_id": r["flow_id"] or None, "flow_name": r["flow_name"],
                                               "runs": 0, "ok": 0, "failed": 0, "cancelled": 0,
                                               "total_duration_ms": 0, "errors": []})
        row["runs"] += 1
        row["ok"] += r["status"] == "done"
        row["failed"] += r["status"] == "error"
        row["cancelled"] += r["status"] in ("cancelled", "interrupted")
        row["total_duration_ms"] += r["duration_ms"] or 0
        if r["status"] == "error":
            row["errors"].append({"error_kind": "node_error", "node_type": None, "node_id": None, "count": 1})
    req.send_json(200, {"days": [{"day": d, "flows": list(days[d].values())} for d in sorted(days)]})
