import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import {
  DEFAULT_WORKER_BASE_URL,
  isWorkerHttpError,
  resetWorkerClientForTest,
  workerDelete,
  workerGet,
  workerPost,
} from "./workerClient";

type Step = Response | "refused" | "hang" | "not-json";

// A fetch that plays one scripted step per call and records what it was asked.
function scriptedFetch(steps: Step[]) {
  const seen: Array<{ url: string; init: RequestInit }> = [];
  const fn = vi.fn((url: string, init: RequestInit) => {
    seen.push({ url, init });
    const step = steps.shift() ?? "refused";
    if (step === "refused") return Promise.reject(new TypeError("Load failed"));
    if (step === "not-json") return Promise.resolve(new Response("<html>", { status: 200 }));
    if (step === "hang") {
      return new Promise<Response>((_, reject) => {
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    }
    return Promise.resolve(step);
  });
  vi.stubGlobal("fetch", fn);
  return seen;
}

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });

let bridge: FakeBridge;
beforeEach(() => {
  resetWorkerClientForTest();
  bridge = installFakeBridge({ get_worker_base_url: "http://127.0.0.1:4100", get_worker_token: "tok-1" });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

describe("worker client failure matrix", () => {
  const cases: Array<{
    name: string;
    call: () => Promise<unknown>;
    steps: Step[];
    attempts: number;
    result?: unknown;
    error?: string | RegExp;
  }> = [
    {
      name: "GET ok",
      call: () => workerGet("/runner/capacity"),
      steps: [json({ free: 2 })],
      attempts: 1,
      result: { free: 2 },
    },
    {
      name: "404 with a body is final",
      call: () => workerGet("/runner/executions/r1"),
      steps: [new Response("no such run", { status: 404, statusText: "Not Found" })],
      attempts: 1,
      error: "Worker /runner/executions/r1 HTTP 404: no such run",
    },
    {
      name: "404 with an empty body names the status text",
      call: () => workerDelete("/runner/executions/r1"),
      steps: [new Response("", { status: 404, statusText: "Not Found" })],
      attempts: 1,
      error: "Worker /runner/executions/r1 HTTP 404: Not Found",
    },
    {
      name: "500 on POST is final",
      call: () => workerPost("/system/cleanup", { target: "all" }),
      steps: [new Response("boom", { status: 500 })],
      attempts: 1,
      error: "Worker /system/cleanup HTTP 500: boom",
    },
    {
      name: "refused then ok",
      call: () => workerGet("/runner/runs"),
      steps: ["refused", json({ runs: [] })],
      attempts: 2,
      result: { runs: [] },
    },
    {
      name: "refused twice",
      call: () => workerGet("/runner/runs"),
      steps: ["refused", "refused"],
      attempts: 2,
      error: "Load failed",
    },
    {
      name: "2xx not JSON is retried",
      call: () => workerGet("/runner/runs"),
      steps: ["not-json", json({ runs: [1] })],
      attempts: 2,
      result: { runs: [1] },
    },
    {
      name: "POST refused is retried",
      call: () => workerPost("/engine/test-connection", { engine_id: "x" }),
      steps: ["refused", json({ ok: true })],
      attempts: 2,
      result: { ok: true },
    },
  ];

  test.each(cases)("$name", async ({ call, steps, attempts, result, error }) => {
    const seen = scriptedFetch(steps);
    const outcome = call();
    if (error) await expect(outcome).rejects.toThrow(error);
    else await expect(outcome).resolves.toEqual(result);
    expect(seen).toHaveLength(attempts);
    // The second attempt carries the first attempt's settings.
    if (attempts === 2) expect(seen[1].init.headers).toEqual(seen[0].init.headers);
  });

  test("a GET that times out is sent once more after the address is asked again", async () => {
    vi.useFakeTimers();
    const seen = scriptedFetch(["hang", "hang"]);
    const outcome = workerGet("/runner/executions");
    const settled = expect(outcome).rejects.toThrow(/timed out/);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(30_000);
    await settled;
    expect(bridge.callsOf("get_worker_base_url")).toHaveLength(2);
    const failure = (await outcome.catch((e: unknown) => e)) as Error;
    expect(isWorkerHttpError(failure.message)).toBe(false);
  });

  test("a POST that times out is not sent again", async () => {
    vi.useFakeTimers();
    const seen = scriptedFetch(["hang", json({ path: "/x.jpg" })]);
    const outcome = workerPost("/runner/flows/f1/cover", { profile_id: null, headless: true });
    const settled = expect(outcome).rejects.toThrow(/timed out after 15000 ms/);
    await vi.advanceTimersByTimeAsync(15_000);
    await settled;
    expect(seen).toHaveLength(1);
  });

  test("POST sends JSON with the token; a DELETE carries only the token", async () => {
    const seen = scriptedFetch([json({}), json({})]);
    await workerPost("/runner/executions/r%201/promote-cover", { flow_id: "f", which: "last" });
    await workerDelete("/runner/executions/r1");
    expect(seen[0].url).toBe("http://127.0.0.1:4100/runner/executions/r%201/promote-cover");
    expect(seen[0].init).toMatchObject({
      method: "POST",
      headers: { "Content-Type": "application/json", "x-corvane-worker-token": "tok-1" },
      body: JSON.stringify({ flow_id: "f", which: "last" }),
    });
    expect(seen[1].init).toMatchObject({ method: "DELETE", headers: { "x-corvane-worker-token": "tok-1" } });
  });
});

describe("address and token, asked before every connection", () => {
  test("with the address command failing, requests go to the default without the token and ask again", async () => {
    bridge.failures.set("get_worker_base_url", "Worker is not running");
    const seen = scriptedFetch([json(1), json(2)]);
    await workerGet("/a");
    await workerGet("/b");
    expect(seen.map((s) => s.url)).toEqual([`${DEFAULT_WORKER_BASE_URL}/a`, `${DEFAULT_WORKER_BASE_URL}/b`]);
    expect(seen.map((s) => s.init.headers)).toEqual([{}, {}]);
    expect(bridge.callsOf("get_worker_base_url")).toHaveLength(2);
    expect(bridge.callsOf("get_worker_token")).toHaveLength(0);
  });

  test("each request asks anew, so a relaunched worker's address is used at once", async () => {
    const seen = scriptedFetch([json(1), json(2)]);
    await workerGet("/a");
    bridge.answers.set("get_worker_base_url", "http://127.0.0.1:4200");
    await workerGet("/b");
    expect(seen.map((s) => s.url)).toEqual(["http://127.0.0.1:4100/a", "http://127.0.0.1:4200/b"]);
    expect(bridge.callsOf("get_worker_base_url")).toHaveLength(2);
  });

  test("a withheld token leaves that request without the header; the next one asks again", async () => {
    bridge.failures.set("get_worker_token", "Worker is not running");
    const seen = scriptedFetch([json(1), json(2)]);
    await workerGet("/a");
    bridge.failures.delete("get_worker_token");
    await workerGet("/b");
    expect(seen.map((s) => s.init.headers)).toEqual([{}, { "x-corvane-worker-token": "tok-1" }]);
    expect(bridge.callsOf("get_worker_token")).toHaveLength(2);
  });

  test("a refused request is not sent again to the old address with the token once the back end withholds it", async () => {
    const seen = scriptedFetch(["refused", json(1)]);
    const outcome = workerGet("/runner/executions");
    // The worker died: the back end no longer vouches for its port.
    bridge.failures.set("get_worker_base_url", "Worker is not running");
    bridge.failures.set("get_worker_token", "Worker is not running");
    await outcome;
    expect(seen[0]).toMatchObject({ url: "http://127.0.0.1:4100/runner/executions" });
    expect(seen[1].url).toBe(`${DEFAULT_WORKER_BASE_URL}/runner/executions`);
    expect(seen[1].init.headers).toEqual({});
  });
});

test.each([
  ["Worker /runner/executions HTTP 404: gone", true],
  ["Worker /x HTTP 5", true],
  ["Worker /x HTTP : no status", false],
  ["Worker  HTTP 404", false],
  ["Load failed", false],
  ["Worker /x timed out after 30000 ms", false],
])("isWorkerHttpError(%j) is %s", (message, expected) => {
  expect(isWorkerHttpError(message)).toBe(expected);
});
