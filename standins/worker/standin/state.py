"""In-memory worker state: browser pool, remote sessions, agent contact, run history and its notices."""

import json
import queue
import threading
import time


class Pool:
    """Simulated profile browsers, keyed by profile id."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries = {}
        self._tab_seq = 0

    def _entry(self, profile_id, browser_type="cloak", headless=False):
        entry = self._entries.get(profile_id)
        if entry is None:
            entry = {"profile_id": profile_id, "browser_type": browser_type, "headless": headless,
                     "tabs": 0, "agent_tabs": 0, "runs": [], "opened_by_run": None}
            self._entries[profile_id] = entry
        return entry

    def next_tab(self):
        with self._lock:
            self._tab_seq += 1
            return "tab-%d" % self._tab_seq

    def begin_run(self, profile_id, run_id, headless, browser_type):
        with self._lock:
            fresh = profile_id not in self._entries
            entry = self._entry(profile_id, browser_type or "cloak", bool(headless))
            if fresh:
                entry["opened_by_run"] = run_id
                entry["tabs"] = 1
            entry["runs"].append(run_id)

    def end_run(self, profile_id, run_id, keep_tab):
        with self._lock:
            entry = self._entries.get(profile_id)
            if entry is None:
                return
            if run_id in entry["runs"]:
                entry["runs"].remove(run_id)
            if not entry["runs"] and entry["opened_by_run"] == run_id:
                if keep_tab:
                    entry["opened_by_run"] = None
                else:
                    del self._entries[profile_id]

    def open_page(self, profile_id, browser_type, agent=False):
        """(reply, tab id). A hidden browser is reported, and left as it is."""
        with self._lock:
            entry = self._entries.get(profile_id)
            self._tab_seq += 1
            tab = "tab-%d" % self._tab_seq
            if entry is not None and entry["headless"]:
                return {"ok": True, "tab_id": tab, "pool": {"warning": "running hidden"}}
            entry = self._entry(profile_id, browser_type or "cloak", False)
            entry["tabs"] += 1
            entry["opened_by_run"] = None
            if agent:
                entry["agent_tabs"] += 1
            return {"ok": True, "tab_id": tab}

    def close(self, profile_id):
        with self._lock:
            entry = self._entries.get(profile_id)
            if entry is None:
                return {"ok": False}
            if entry["runs"]:
                return {"status": "busy", "runs": list(entry["runs"])}
            del self._entries[profile_id]
            return {"ok": True}

    def seed(self, profile_id, headless=True, runs=(), browser_type="cloak", tabs=1):
        with self._lock:
            self._entries[profile_id] = {"profile_id": profile_id, "browser_type": browser_type,
                                         "headless": bool(headless), "tabs": tabs, "agent_tabs": 0,
                                         "runs": list(runs), "opened_by_run": None}

    def remove(self, profile_id):
        with self._lock:
            self._entries.pop(profile_id, None)

    def listing(self, camel=False):
        with self._lock:
            items = []
            for entry in self._entries.values():
                if camel:
                    items.append({"profileId": entry["profile_id"], "browserType": entry["browser_type"],
                                  "headless": entry["headless"], "tabs": entry["tabs"],
                                  "busy": len(entry["runs"]), "agentTabs": entry["agent_tabs"]})
                else:
                    items.append({"profile_id": entry["profile_id"], "browser_type": entry["browser_type"],
                                  "headless": entry["headless"], "tabs": entry["tabs"],
                                  "busy": len(entry["runs"]), "agent_tabs": entry["agent_tabs"]})
            return items

    def busy_profiles(self):
        with self._lock:
            return {pid for pid, e in self._entries.items() if e["runs"]}

    def dump(self):
        with self._lock:
            return json.loads(json.dumps(self._entries))


class RemoteSessions:
    def __init__(self):
        self._lock = threading.Lock()
        self._sessions = {}

    def open(self, body):
        with self._lock:
            self._sessions[body.get("session_id")] = dict(body)

    def close(self, session_id):
        with self._lock:
            return self._sessions.pop(session_id, None) is not None

    def dump(self):
        with self._lock:
            return dict(self._sessions)


class AgentContact:
    """When a coding agent last called the worker."""

    def __init__(self):
        self._lock = threading.Lock()
        self.at = 0.0
        self.path = ""

    def touch(self, path):
        with self._lock:
            now = time.time()
            self.at = now if now > self.at else self.at + 0.001
            self.path = path

    def view(self):
        with self._lock:
            ago = None if self.at == 0.0 else max(0.0, time.time() - self.at)
            return {"at": self.at, "path": self.path, "seconds_ago": ago}


class Notices:
    """Subscribers of the execution notice stream (one queue each)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._subscribers = []

    def subscribe(self):
        q = queue.Queue()
        with self._lock:
            self._subscribers.append(q)
        return q

    def unsubscribe(self, q):
        with self._lock:
            if q in self._subscribers:
                self._subscribers.remove(q)

    def publish(self, notice):
        with self._lock:
            targets = list(self._subscribers)
        for q in targets:
            q.put(notice)


SUMMARY_KEYS = ("run_id", "flow_id", "flow_name", "source", "status", "created_at", "started_at",
                "finished_at", "duration_ms", "error", "profile_id")


class History:
    """Finished and running runs, newest last; screenshots kept as files per run."""

    LIMIT = 500

    def __init__(self, notices):
        self._lock = threading.Lock()
        self._runs = {}
        self._order = []
        self.notices = notices

    def created(self, record):
        with self._lock:
            self._runs[record["run_id"]] = record
            if record["run_id"] in self._order:
                self._order.remove(record["run_id"])
            self._order.append(record["run_id"])
            while len(self._order) > self.LIMIT:
                old = self._order.pop(0)
                self._runs.pop(old, None)
        self.notices.publish({"type": "run_created", "run_id": record["run_id"],
                              "flow_id": record["flow_id"], "flow_name": record["flow_name"],
                              "source": record["source"], "status": record["status"],
                              "created_at": record["created_at"], "profile_id": record["profile_id"]})

    def finished(self, run_id):
        with self._lock:
            record = self._runs.get(run_id)
            if record is None:
                return
            notice = {"type": "run_finished", "run_id": run_id, "flow_id": record["flow_id"],
                      "status": record["status"], "source": record["source"],
                      "finished_at": record["finished_at"], "duration_ms": record["duration_ms"],
                      "error": record["error"]}
        self.notices.publish(notice)

    def get(self, run_id):
        with self._lock:
            return self._runs.get(run_id)

    def delete(self, run_id):
        with self._lock:
            if run_id not in self._runs:
                return False
            del self._runs[run_id]
            self._order.remove(run_id)
            return True

    def summaries(self, flow_id=None, status=None, source=None, before=None, limit=50):
        with self._lock:
            records = [self._runs[r] for r in reversed(self._order)]
        out = []
        for rec in records:
            if flow_id and rec["flow_id"] != flow_id:
                continue
            if status and rec["status"] != status:
                continue
            if source and rec["source"] != source:
                continue
            if before is not None and rec["created_at"] >= before:
                continue
            out.append({k: rec[k] for k in SUMMARY_KEYS})
        page = out[:limit]
        next_before = page[-1]["created_at"] if len(out) > limit and page else None
        return page, next_before

    def all(self):
        with self._lock:
            return [self._runs[r] for r in self._order]


class Disconnects:
    """Clients that left a run before its end, as the stand-in saw them: {run_id, phase, time} (wall clock)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []

    def add(self, run_id, phase):
        with self._lock:
            self._entries.append({"run_id": run_id, "phase": phase, "time": time.time()})

    def all(self):
        with self._lock:
            return list(self._entries)


class Stalled:
    """Runs held right now in a stall node."""

    def __init__(self):
        self._lock = threading.Lock()
        self._runs = set()

    def add(self, run_id):
        with self._lock:
            self._runs.add(run_id)

    def discard(self, run_id):
        with self._lock:
            self._runs.discard(run_id)

    def all(self):
        with self._lock:
            return sorted(self._runs)
