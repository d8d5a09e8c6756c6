"""The flows of the built-in workflows, simulated: what the queue runs through `/runner/run-flow/{workflow id}`.

A workflow id names a flow here when it is one of the built-in engines, or when the app's settings file stores a
workflow of that id (its "workflowId" is the engine). Each image engine's flow opens its site, sends the prompt and
saves one small generated image per prompt line into the media folder (`CORVANE_MEDIA_DIR`, or the run's
"save_dir"); "browser_automation" opens its page and saves a screenshot there. No site is reached: every page is
simulated. A prompt line that contains "[fail]" fails the run.
"""

import json
import uuid
from pathlib import Path

ENGINES = {
    "whisk_generate_image": ("Whisk", "https://labs.google/fx/tools/whisk"),
    "gemini_generate_image": ("Gemini", "https://gemini.google.com/app"),
    "grok_generate_image": ("Grok", "https://grok.com/imagine"),
    "flow_generate_image": ("Flow", "https://labs.google/fx/tools/flow"),
    "browser_automation": ("Browser Automation", "https://www.google.com/"),
}
IMAGE_NODE = "generate_images"


def stored_engine(app, workflow_id):
    """The engine of the workflow `workflow_id` in the app's settings file, or None."""
    path = app.config.settings_path
    if not path:
        return None
    try:
        settings = json.loads(Path(path).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    workflows = settings.get("workflows") if isinstance(settings, dict) else None
    for workflow in workflows if isinstance(workflows, list) else []:
        if isinstance(workflow, dict) and workflow.get("id") == workflow_id:
            engine = workflow.get("workflowId")
            return engine if engine in ENGINES else None
    return None


def workflow_flow(app, workflow_id):
    """The simulated flow of a workflow id, or None when the id names no workflow."""
    engine = workflow_id if workflow_id in ENGINES else stored_engine(app, workflow_id)
    if engine is None:
        return None
    label, site = ENGINES[engine]
    nodes = [
        {"id": "open_browser", "label": "Open browser", "type": "browser_session", "params": {}},
        {"id": "open_site", "label": "Open " + label, "type": "goto", "params": {"url": site}},
        {"id": "send_prompt", "label": "Send the prompt", "type": "emit_progress",
         "params": {"message": label + ": sending the prompt"}},
        {"id": "generate", "label": "Save the results", "type": IMAGE_NODE, "params": {"engine": engine}},
    ]
    return {"id": workflow_id, "title": label, "nodes": nodes, "groups": [], "inputs": [
        {"name": "prompt", "typeName": "string", "required": engine != "browser_automation"}]}


def prompts_of(value):
    """The prompt's non-blank lines, trimmed."""
    if not isinstance(value, str):
        return []
    return [line.strip() for line in value.splitlines() if line.strip()]


def run_generation(ex, node, params):
    """The generation node: images into the media folder, a progress event each; (output, error or None)."""
    from .routes_images import generate  # the image routes' own generator

    engine = params.get("engine") if isinstance(params.get("engine"), str) else "whisk_generate_image"
    prompts = prompts_of(ex.vars.get("prompt"))
    if engine == "browser_automation":
        prompts = prompts or ["Browser automation"]
    if not prompts:
        return None, "Prompt cannot be empty"
    body = {"workflow_id": engine}
    save_dir = ex.run.body.get("save_dir")
    if isinstance(save_dir, str) and save_dir:
        body["save_dir"] = save_dir
    batch_id = engine.split("_")[0] + "-" + uuid.uuid4().hex[:8]
    images = []
    for index, prompt in enumerate(prompts):
        ex.check_interrupt()
        ex.emit({"type": "progress", "node_id": node.get("id"),
                 "message": "Generating image %d/%d" % (index + 1, len(prompts))})
        item = generate(ex.app, body, prompt, index, batch_id)
        if item["status"] != "success":
            return None, item.get("error") or "Stand-in generation failed"
        images.append({"prompt": prompt, "path": item["image_path"]})
        ex.emit({"type": "log", "node_id": node.get("id"), "message": "Saved " + item["image_path"]})
        if ex.record is not None:
            ex.record["output_paths"].append(item["image_path"])
    output = {"engine": engine, "images": images, "image_paths": [i["path"] for i in images],
              "profile_id": ex.run.profile_id}
    return output, None
