"""Image-generation runs: single, plain batch, live batch stream and multi-profile stream.

No image service is called: each prompt gives a small generated PNG written into the save folder.
A prompt that contains "[fail]" gives a failed item.
"""

import os
import threading
import time
import uuid
from pathlib import Path

from .http import LineStream
from .images import png_data_url, tiny_png

_seq_lock = threading.Lock()
_seq = [0]


def register(router):
    r = router.route
    r("POST", "/execute-workflow", post_single)
    r("POST", "/execute-workflow-batch", post_batch)
    r("POST", "/execute-workflow-batch-stream", post_batch_stream)
    r("POST", "/execute-workflow-multi-profile-stream", post_multi_stream)


def _next():
    with _seq_lock:
        _seq[0] += 1
        return _seq[0]


def _save_dir(app, body):
    folder = body.get("save_dir")
    if not isinstance(folder, str) or not folder:
        folder = app.config.media_dir or os.path.join(os.getcwd(), "outputs")
    return Path(folder)


def _colour(n):
    return ((n * 67) % 256, (n * 131 + 60) % 256, (n * 29 + 120) % 256)


def generate(app, body, prompt, index, batch_id, big=False):
    """One simulated generation: an item record (index included)."""
    n = _next()
    task_id = "task-%s-%d" % (batch_id, index)
    logs = ["standin: engine %s" % body.get("workflow_id"), "standin: prompt %d" % index]
    if "[fail]" in prompt:
        return {"index": index, "task_id": task_id, "status": "failed", "prompt": prompt, "image_path": "",
                "preview_data_url": "", "logs": logs + ["standin: generation failed"],
                "error": "Stand-in generation failed"}
    png = tiny_png(_colour(n), 16)
    folder = _save_dir(app, body)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / ("standin_%s_%03d.png" % (batch_id, index))
    temp = folder / (".%s.tmp" % path.name)
    temp.write_bytes(png)
    os.replace(temp, path)
    preview = png_data_url(png)
    if big:
        preview += "A" * (3 * 1024 * 1024)
    return {"index": index, "task_id": task_id, "status": "success", "prompt": prompt,
            "image_path": str(path.resolve()), "preview_data_url": preview, "logs": logs, "error": None}


def _bad_request(req, text):
    req.send_text(400, text)


def post_single(req):
    body = req.json_body()
    if not isinstance(body, dict) or not isinstance(body.get("prompt"), str):
        _bad_request(req, "prompt is required")
        return
    item = generate(req.app, body, body["prompt"], 0, uuid.uuid4().hex[:8])
    item.pop("index")
    req.send_json(200, item)


def _prompts(req, body):
    prompts = body.get("prompts") if isinstance(body, dict) else None
    if not isinstance(prompts, list) or not all(isinstance(p, str) for p in prompts):
        _bad_request(req, "prompts must be a list of texts")
        return None
    return prompts


def post_batch(req):
    body = req.json_body()
    prompts = _prompts(req, body)
    if prompts is None:
        return
    batch_id = "batch-" + uuid.uuid4().hex[:8]
    results = [generate(req.app, body, p, i, batch_id) for i, p in enumerate(prompts)]
    req.send_json(200, {"batch_id": batch_id, "results": results})


def _stream_batch(req, body, prompts, profile_dirs):
    app = req.app
    faults = app.faults
    stream = LineStream(req, faults.stream_fault_for(req.raw_path), after=faults.get("stream_fault_after"),
                        stall_s=faults.get("stall_s"), split_delay_ms=faults.get("split_delay_ms"))
    mode = faults.get("batch_mode") or "normal"
    delay = (faults.get("item_delay_ms") or 0) / 1000.0
    batch_id = "batch-" + uuid.uuid4().hex[:8]
    stream.start()
    if "split_utf8" in stream.faults:
        stream.send({"type": "progress", "progress": {"stage": "start", "detail": "Bắt đầu — lô ảnh ✓",
                                                      "status": "running", "index": None, "prompt": None,
                                                      "profile_dir": profile_dirs[0]}})
    results = []
    for index, prompt in enumerate(prompts):
        profile_dir = profile_dirs[index % len(profile_dirs)]
        stream.send({"type": "progress", "progress": {
            "stage": "generate", "detail": "Generating image %d/%d" % (index + 1, len(prompts)),
            "status": "running", "index": index, "prompt": prompt, "profile_dir": profile_dir}})
        if delay:
            time.sleep(delay)
        item = generate(app, body, prompt, index, batch_id, big=(mode == "big_preview"))
        results.append(item)
        stream.send({"type": "item", "item": item})
    result = {"batch_id": batch_id, "results": results}
    if mode == "error":
        stream.send({"type": "error", "detail": "Stand-in batch failure", "status_code": 500})
    elif mode != "no_complete":
        stream.send({"type": "complete", "result": result})
        if mode == "two_complete":
            stream.send({"type": "complete", "result": {"batch_id": batch_id + "-2", "results": results}})
        if mode == "error_after_complete":
            stream.send({"type": "error", "detail": "Stand-in failure after completion", "status_code": 502})
    stream.end()


def post_batch_stream(req):
    body = req.json_body()
    prompts = _prompts(req, body)
    if prompts is None:
        return
    profile_dir = body.get("profile_dir") if isinstance(body.get("profile_dir"), str) else ""
    _stream_batch(req, body, prompts, [profile_dir])


def post_multi_stream(req):
    body = req.json_body()
    prompts = _prompts(req, body)
    if prompts is None:
        return
    profiles = body.get("profiles")
    if not isinstance(profiles, list) or not profiles or not all(isinstance(p, dict) for p in profiles):
        _bad_request(req, "profiles must be a non-empty list")
        return
    dirs = [p.get("profile_dir") if isinstance(p.get("profile_dir"), str) else "" for p in profiles]
    _stream_batch(req, body, prompts, dirs)
