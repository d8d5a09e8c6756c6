"""Other worker routes: engines, system figures, the model gateway and the simple run route."""

import json
import time
import uuid

from .http import LineStream
from .images import png_data_url, tiny_png
from .routes_runner import SAFE_ID, load_flow, run_sync

MODELS = [
    {"id": "standin-chat", "surface": "chat", "zodedaz_flow": "standin-ask"},
    {"id": "standin-image", "surface": "image", "zodedaz_flow": "standin-image"},
]


def register(router):
    r = router.route
    r("POST", "/engine/test-connection", post_engine_test)
    r("POST", "/engine/install", post_engine_install)
    r("GET", "/system/resources", get_resources)
    r("POST", "/system/cleanup", post_cleanup)
    r("GET", "/v1/models", get_models)
    r("POST", "/v1/chat/completions", post_chat)
    r("POST", "/v1/images/generations", post_images)
    r("GET", "/v1/chat/jobs", get_jobs)
    r("GET", "/v1/chat/jobs/{job_id}", get_job)
    r("POST", "/run/{flow_id}", post_simple_run)
    r("GET", "/run/{flow_id}", post_simple_run)


def post_engine_test(req):
    body = req.json_body({})
    ok = isinstance(body, dict) and bool(body.get("api_url"))
    req.send_json(200, {"ok": ok, "engine_id": body.get("engine_id") if isinstance(body, dict) else None,
                        "message": "reachable" if ok else "api_url is required"})


def post_engine_install(req):
    stream = LineStream(req)
    stream.start()
    started = time.monotonic()
    for pct, key in ((0, "engine.install.downloading"), (50, "engine.install.downloading"),
                     (100, "engine.install.unpacking")):
        stream.send({"stage": "download", "pct": pct, "indeterminate": False, "message_key": key,
                     "elapsed_sec": round(time.monotonic() - started, 3), "downloaded_mb": pct / 10,
                     "total_mb": 10.0})
    stream.send({"stage": "done", "ok": True, "message": "installed"})
    stream.end()


def get_resources(req):
    reply = {"memory": {"system": {"percent_used": 42.0, "available_mb": 4096, "total_mb": 8192},
                        "reason": None, "by_category_mb": {"worker": 40, "browsers": 0, "adspower": 0},
                        "process_counts": {"worker": 1, "browsers": len(req.app.pool.listing())}}}
    if req.query.get("disk") in ("true", "1"):
        subdirs = {"media": 12.5}
        if not getattr(req.app, "old_profiles_cleaned", False):
            subdirs = {"camoufox-profiles": OLD_PROFILES_MB, **subdirs}
        reply["disk"] = {"volume": {"free_gb": 50.0, "total_gb": 100.0, "percent_used": 50.0},
                         "total_mb": sum(subdirs.values()), "subdirs_mb": subdirs}
    req.send_json(200, reply)


# The leftover browser-data folder the clean-up removes (once).
OLD_PROFILES_MB = 120.0


def post_cleanup(req):
    body = req.json_body({})
    if not isinstance(body, dict) or body.get("target") != "camoufox-profiles":
        req.send_json(400, {"error": "unknown target"})
        return
    freed = 0.0 if getattr(req.app, "old_profiles_cleaned", False) else OLD_PROFILES_MB
    req.app.old_profiles_cleaned = True
    req.send_json(200, {"total_freed_mb": freed})


def get_models(req):
    req.send_json(200, {"object": "list", "data": MODELS})


def post_chat(req):
    body = req.json_body()
    if not isinstance(body, dict):
        req.send_json(400, {"error": {"message": "body must be a JSON object"}})
        return
    messages = body.get("messages") if isinstance(body.get("messages"), list) else []
    last = ""
    for message in messages:
        if isinstance(message, dict) and message.get("role") == "user" and isinstance(message.get("content"), str):
            last = message["content"]
    req.extra_headers.append(("x-zodedaz-flow", "standin-ask"))
    if body.get("stream") is True:
        send_chat_stream(req, body.get("model", "standin-chat"), "Stand-in reply: " + last)
        return
    req.send_json(200, {"id": "chatcmpl-" + uuid.uuid4().hex[:12], "object": "chat.completion",
                        "created": int(time.time()), "model": body.get("model", "standin-chat"),
                        "choices": [{"index": 0, "finish_reason": "stop",
                                     "message": {"role": "assistant", "content": "Stand-in reply: " + last}}],
                        "profile_id": body.get("profile_id")})


def send_chat_stream(req, model, text):
    """A streamed answer as an OpenAI-compatible server gives it: chunk events, then [DONE]."""
    chunk_id = "chatcmpl-" + uuid.uuid4().hex[:12]
    events = []
    for piece in [text[:8], text[8:]]:
        events.append({"id": chunk_id, "object": "chat.completion.chunk", "created": int(time.time()), "model": model,
                       "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]})
    data = "".join("data: %s\n\n" % json.dumps(e) for e in events) + "data: [DONE]\n\n"
    req.send_bytes(200, data.encode("utf-8"), "text/event-stream")


def post_images(req):
    body = req.json_body({})
    req.extra_headers.append(("x-zodedaz-flow", "standin-image"))
    req.send_json(200, {"created": int(time.time()),
                        "data": [{"url": png_data_url(tiny_png((200, 80, 40), 16)),
                                  "revised_prompt": body.get("prompt") if isinstance(body, dict) else None}]})


def get_jobs(req):
    req.send_json(200, {"jobs": []})


def get_job(req):
    req.send_json(404, {"error": "job not found", "job_id": req.params["job_id"]})


def send_big_answer(req, size):
    """200 with one JSON document whose output response holds `size` letters, written in 256 KiB blocks."""
    head, tail = b'{"ok":true,"output":{"response":"', b'"}}'
    req.send_response(200)
    req.send_header("Content-Type", "application/json")
    req.send_header("Content-Length", str(len(head) + size + len(tail)))
    req.end_headers()
    block = b"a" * (256 * 1024)
    try:
        req.wfile.write(head)
        left = size
        while left > 0:
            req.wfile.write(block[:left])
            left -= len(block)
        req.wfile.write(tail)
    except (BrokenPipeError, ConnectionResetError):
        req.close_connection = True


def post_simple_run(req):
    flow_id = req.params["flow_id"]
    body = req.json_body({})
    if not isinstance(body, dict):
        body = {}
    flow = load_flow(req.app, flow_id) if SAFE_ID.match(flow_id) else None
    if not isinstance(flow, dict):
        req.send_json(404, {"ok": False, "error": "flow not found: " + flow_id})
        return
    script = flow.get("standin") if isinstance(flow.get("standin"), dict) else {}
    if "answer_bytes" in script:
        send_big_answer(req, int(script["answer_bytes"]))
        return
    run_body = {"profile_id": body.get("profile_id"), "vars": body.get("vars", body), "source": "rest",
                "headless": body.get("headless") is True}
    req.send_json(200, run_sync(req, flow, flow_id, run_body, "simple"))
