import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { openExecutionStream, type StreamState } from "./executionStream";
import { resetWorkerClientForTest } from "./workerClient";

interface OpenBody {
  send(text: string): void;
  end(): void;
}

// A fetch whose answers the test decides per call: refuse, or open a body it can write to.
function streamingFetch() {
  const bodies: OpenBody[] = [];
  const plan: Array<"refuse" | "open" | "500"> = [];
  const calls: Array<{ url: string; init: RequestInit }> = [];
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit) => {
      calls.push({ url, init });
      const step = plan.shift() ?? "refuse";
      if (step === "refuse") return Promise.reject(new TypeError("Connection refused"));
      if (step === "500") return Promise.resolve(new Response("down", { status: 500 }));
      let controller!: ReadableStreamDefaultController<Uint8Array>;
      const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
      init.signal?.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
      bodies.push({ send: (t) => controller.enqueue(new TextEncoder().encode(t)), end: () => controller.close() });
      return Promise.resolve(new Response(body, { status: 200 }));
    }),
  );
  return { bodies, plan, calls };
}

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  resetWorkerClientForTest();
  bridge = installFakeBridge({ get_worker_base_url: "http://127.0.0.1:4100", get_worker_token: "tok" });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

test("failed attempts wait 1, 2, 4, 8, 16, 30, 30 s; an opened connection resets the delay", async () => {
  const net = streamingFetch();
  const states: StreamState[] = [];
  const stop = openExecutionStream({ onEvent: () => undefined, onState: (s) => states.push(s) });
  await settle();
  expect(net.calls).toHaveLength(1);
  for (const [delay, total] of [
    [1000, 2],
    [2000, 3],
    [4000, 4],
    [8000, 5],
    [16000, 6],
    [30000, 7],
    [30000, 8],
  ]) {
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(net.calls).toHaveLength(total - 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(net.calls).toHaveLength(total);
  }
  // Now it opens, then the worker ends it cleanly: back after 1 s.
  net.plan.push("open");
  await vi.advanceTimersByTimeAsync(30000);
  expect(states.at(-1)).toBe("open");
  net.bodies[0].end();
  await settle();
  expect(states.at(-1)).toBe("closed");
  await vi.advanceTimersByTimeAsync(1000);
  expect(net.calls).toHaveLength(10);
  stop();
});

test("notices reach the handler; a status outside 2xx counts as a failure and asks for the address again", async () => {
  const net = streamingFetch();
  net.plan.push("500", "open");
  const seen: unknown[] = [];
  const states: StreamState[] = [];
  const stop = openExecutionStream({ onEvent: (e) => seen.push(e), onState: (s) => states.push(s) });
  await settle();
  expect(states).toEqual(["connecting", "closed"]);
  await vi.advanceTimersByTimeAsync(1000);
  expect(net.calls[1].url).toBe("http://127.0.0.1:4100/runner/executions/stream");
  expect(net.calls[1].init.headers).toEqual({ "x-corvane-worker-token": "tok" });
  expect(bridge.callsOf("get_worker_base_url")).toHaveLength(2);
  net.bodies[0].send('data: {"type":"run_finished","run_id":"r1","status":"done"}\n\n');
  await settle();
  expect(seen).toEqual([{ type: "run_finished", run_id: "r1", status: "done" }]);
  stop();
});

test("a dropped stream asks anew: no token while the back end withholds it, the new address after a relaunch", async () => {
  const net = streamingFetch();
  net.plan.push("open");
  const states: StreamState[] = [];
  const stop = openExecutionStream({ onEvent: () => undefined, onState: (s) => states.push(s) });
  await settle();
  expect(states.at(-1)).toBe("open");
  expect(net.calls[0].init.headers).toEqual({ "x-corvane-worker-token": "tok" });

  // The worker is killed: its connection drops and another program may hold the port now.
  bridge.failures.set("get_worker_base_url", "Worker is not running");
  bridge.failures.set("get_worker_token", "Worker is not running");
  net.bodies[0].end();
  await settle();
  await vi.advanceTimersByTimeAsync(1000);
  expect(net.calls).toHaveLength(2);
  expect(net.calls[1].url).not.toContain("127.0.0.1:4100");
  expect(net.calls[1].init.headers).toEqual({});

  // Relaunched on another port: the next attempt goes there, with the token.
  bridge.failures.clear();
  bridge.answers.set("get_worker_base_url", "http://127.0.0.1:4300");
  net.plan.push("open");
  await vi.advanceTimersByTimeAsync(2000);
  expect(net.calls).toHaveLength(3);
  expect(net.calls[2].url).toBe("http://127.0.0.1:4300/runner/executions/stream");
  expect(net.calls[2].init.headers).toEqual({ "x-corvane-worker-token": "tok" });
  stop();
});

test("after the owner goes, a scheduled reconnect makes no request and no state change", async () => {
  const net = streamingFetch();
  const states: StreamState[] = [];
  const stop = openExecutionStream({ onEvent: () => undefined, onState: (s) => states.push(s) });
  await settle();
  const before = states.length;
  stop();
  await vi.advanceTimersByTimeAsync(120_000);
  expect(net.calls).toHaveLength(1);
  expect(states).toHaveLength(before);
});

test("going away aborts an open connection", async () => {
  const net = streamingFetch();
  net.plan.push("open");
  const states: StreamState[] = [];
  const stop = openExecutionStream({ onEvent: () => undefined, onState: (s) => states.push(s) });
  await settle();
  expect(states.at(-1)).toBe("open");
  stop();
  await vi.advanceTimersByTimeAsync(60_000);
  expect(net.calls[0].init.signal?.aborted).toBe(true);
  expect(net.calls).toHaveLength(1);
  expect(states.at(-1)).toBe("open");
});
