import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, expect, test, vi } from "vitest";
import { convertFileSrc, emit, invoke, listen, listenNow, subscribe } from "./bridge";

// The shell's own bridge script, run in this page with a fake back end standing for the shell's bridge address.
const replies = new Map<string, unknown>();
const requests: Array<{ url: string; method?: string }> = [];
beforeAll(() => {
  window.fetch = async (url: RequestInfo | URL, init?: RequestInit) => {
    requests.push({ url: String(url), method: init?.method });
    const { cmd, args } = JSON.parse(String(init?.body));
    const reply = replies.get(cmd);
    if (reply === undefined) return new Response(JSON.stringify({ ok: false, error: "Chưa đăng nhập." }));
    return new Response(JSON.stringify({ ok: true, value: { reply, args } }));
  };
  const script = readFileSync(resolve(process.cwd(), "../src/shell/bridge.js"), "utf8");
  new Function(script)();
});

// A batch as the shell sends it: runs of [event, [payload, ...]], or their JSON text.
type Batch = Array<[string, unknown[]]> | string;
const deliver = (batch: Batch) => (window.__CORVANE__ as unknown as { __deliver: (b: Batch) => void }).__deliver(batch);

test("a failed command rejects with the back end's plain text", async () => {
  const failure = await invoke("get_account_profile").catch((e: unknown) => e);
  expect(failure).toBe("Chưa đăng nhập.");
  replies.set("list_profiles", []);
  await expect(invoke("list_profiles")).resolves.toEqual({ reply: [], args: {} });
  expect(requests.at(-1)).toEqual({ url: "corvane://localhost/__bridge/invoke", method: "POST" });
});

test("listeners get the event record; back-end and window-side events reach them; ending stops delivery", async () => {
  const seen: unknown[] = [];
  const unlisten = await listen("queue-state-changed", (e) => seen.push(e));
  deliver([["queue-state-changed", [{ items: [] }]]]);
  await emit("queue-state-changed", { items: [1] });
  unlisten();
  deliver([["queue-state-changed", [{ items: [2] }]]]);
  expect(seen).toEqual([
    { event: "queue-state-changed", payload: { items: [] } },
    { event: "queue-state-changed", payload: { items: [1] } },
  ]);
});

test("a clean-up before the ending function arrives still ends the subscription", async () => {
  const seen: unknown[] = [];
  const cleanUp = subscribe("runner-event", (e) => seen.push(e.payload));
  cleanUp();
  deliver([["runner-event", [{ type: "flow_start" }]]]);
  await Promise.resolve();
  deliver([["runner-event", [{ type: "flow_done" }]]]);
  expect(seen).toEqual([]);
});

test("local paths become asset-protocol addresses", () => {
  expect(convertFileSrc("/home/ana/.local/share/com.corvane.app/flow-covers/a b.jpg")).toBe(
    "asset://localhost/%2Fhome%2Fana%2F.local%2Fshare%2Fcom.corvane.app%2Fflow-covers%2Fa%20b.jpg",
  );
});

test("a batch reaches each listener one event at a time, in order, past a listener that throws, joins or leaves", async () => {
  const seen: string[] = [];
  let third: () => void = () => {};
  const first = await listen<{ seq: number }>("runner-event", (e) => {
    seen.push(`a${e.payload.seq}`);
    if (e.payload.seq === 1) {
      // Joins from the next event on.
      third = listenNow<{ seq: number }>("runner-event", (f) => seen.push(`c${f.payload.seq}`));
      throw new Error("listener failure");
    }
  });
  let second: () => void = () => {};
  second = await listen<{ seq: number }>("runner-event", (e) => {
    seen.push(`b${e.payload.seq}`);
    if (e.payload.seq === 2) second();
  });
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  deliver(
    JSON.stringify([
      ["runner-event", [{ seq: 0 }]],
      ["queue-state-changed", [{ items: [] }]],
      ["runner-event", [{ seq: 1 }, { seq: 2 }, { seq: 3 }]],
    ]),
  );
  first();
  third();
  errors.mockRestore();
  expect(seen).toEqual(["a0", "b0", "a1", "b1", "a2", "b2", "c2", "a3", "c3"]);
});
