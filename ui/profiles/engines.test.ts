import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { resetWorkerClientForTest } from "../shell/workerClient";
import {
  createHealthLoop,
  createLineReader,
  DEFAULT_ENGINE_CONFIGS,
  ENGINE_STORE_KEY,
  installEngineStream,
  PASS_FAILED_DELAY_MS,
  PASS_OK_DELAY_MS,
  runCheckPass,
  testEngineConnection,
  useEngineStore,
  type EngineStatus,
  type InstallProgress,
} from "./engines";

beforeEach(() => {
  resetWorkerClientForTest();
  installFakeBridge({ get_worker_base_url: "http://127.0.0.1:1", get_worker_token: "t" });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  removeFakeBridge();
});

const keyed = { ...DEFAULT_ENGINE_CONFIGS, gologin: { apiUrl: "https://g.test", apiKey: "k" } };

describe("check pass against a fake worker", () => {
  it("marks a 500 engine offline and goes on; keyless remote engines and hidden ones send nothing", async () => {
    const bodies: Array<Record<string, string>> = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: RequestInit) => {
        const body = JSON.parse(String(init.body)) as Record<string, string>;
        bodies.push(body);
        return body.engine_id === "cloak" ? new Response("boom", { status: 500 }) : new Response('{"ok":true}');
      }),
    );
    const statuses: Record<string, EngineStatus> = {};
    const ok = await runCheckPass({
      configs: keyed,
      hidden: ["multilogin"],
      setStatus: (id, s) => (statuses[id] = s),
      test: testEngineConnection,
    });
    expect(ok).toBe(true);
    expect(statuses).toEqual({ "chrome-cdp": "ready", cloak: "offline", adspower: "not_configured", gologin: "ready" });
    expect(bodies.map((b) => b.engine_id)).toEqual(["chrome-cdp", "cloak", "gologin"]);
    expect(bodies[2]).toEqual({ engine_id: "gologin", api_url: "https://g.test", api_key: "k" });
  });

  it("a refused connection makes the whole pass unknown, and the loop tries again 3 s later", async () => {
    vi.useFakeTimers();
    const fetchMock = vi.fn(() => Promise.reject(new TypeError("refused")));
    vi.stubGlobal("fetch", fetchMock);
    const statuses: Record<string, EngineStatus> = {};
    const pass = () =>
      runCheckPass({
        configs: keyed,
        hidden: [],
        setStatus: (id, s) => (statuses[id] = s),
        test: testEngineConnection,
      });
    const loop = createHealthLoop(pass);
    const release = loop.hold();
    await vi.advanceTimersByTimeAsync(0);
    expect(statuses).toEqual({
      "chrome-cdp": "unknown",
      cloak: "unknown",
      adspower: "not_configured",
      gologin: "unknown",
      multilogin: "not_configured",
    });
    expect(fetchMock).toHaveBeenCalledTimes(2); // the first engine and its one retry
    await vi.advanceTimersByTimeAsync(PASS_FAILED_DELAY_MS - 1);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchMock).toHaveBeenCalledTimes(4);
    release();
    await vi.advanceTimersByTimeAsync(PASS_OK_DELAY_MS);
    expect(fetchMock).toHaveBeenCalledTimes(4);
  });

  it("runs one loop however many views hold it, 60 s apart after good passes", async () => {
    vi.useFakeTimers();
    const pass = vi.fn(async () => true);
    const loop = createHealthLoop(pass);
    const a = loop.hold();
    const b = loop.hold();
    await vi.advanceTimersByTimeAsync(PASS_OK_DELAY_MS);
    expect(pass).toHaveBeenCalledTimes(2);
    a();
    await vi.advanceTimersByTimeAsync(PASS_OK_DELAY_MS);
    expect(pass).toHaveBeenCalledTimes(3);
    b();
    await vi.advanceTimersByTimeAsync(PASS_OK_DELAY_MS * 3);
    expect(pass).toHaveBeenCalledTimes(3);
  });
});

describe("install stream", () => {
  it("reads lines split across chunks, skips blank and bad lines, and reads a last line without a line feed", () => {
    const seen: InstallProgress[] = [];
    const lines = createLineReader((r) => seen.push(r));
    lines.feed('{"stage":"download","pct":1');
    lines.feed('0}\n\n  \nnot json\n{"stage":"do');
    lines.feed('ne","ok":true,"message":"Installed"}');
    expect(seen).toEqual([{ stage: "download", pct: 10 }]);
    lines.end();
    expect(seen[1]).toEqual({ stage: "done", ok: true, message: "Installed" });
  });

  const streamOf = (...chunks: string[]) =>
    new Response(
      new ReadableStream({
        start(c) {
          for (const chunk of chunks) c.enqueue(new TextEncoder().encode(chunk));
          c.close();
        },
      }),
    );

  it.each([
    [
      "a done record",
      ['{"stage":"download","pct":50}\n', '{"stage":"done","ok":true,"message":"Ready"}\n'],
      true,
      "Ready",
    ],
    ["no done record", ['{"stage":"download","message":"Downloading"}\n'], false, "Downloading"],
    ["no record at all", ["\n\n"], false, "Install failed"],
  ])("ends with %s", async (_name, chunks, ok, message) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => streamOf(...chunks)),
    );
    const progress: InstallProgress[] = [];
    expect(await installEngineStream("cloak", (r) => progress.push(r))).toEqual({ ok, message });
    expect(progress.length).toBe(chunks.filter((c) => c.trim() !== "").length);
  });

  it("answers a 404 with an empty body by its status text, and sends the engine as JSON", async () => {
    const fetchMock = vi.fn(async () => new Response("", { status: 404, statusText: "Not Found" }));
    vi.stubGlobal("fetch", fetchMock);
    expect(await installEngineStream("cloak", () => undefined)).toEqual({ ok: false, message: "HTTP 404: Not Found" });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:1/engine/install");
    expect(init.headers).toMatchObject({ "Content-Type": "application/json", "x-corvane-worker-token": "t" });
    expect(init.body).toBe('{"engine_id":"cloak"}');
  });
});

describe("engine store", () => {
  it("takes keys from a stored record into memory and leaves them out of the next write", async () => {
    localStorage.setItem(
      ENGINE_STORE_KEY,
      JSON.stringify({
        state: { configs: { gologin: { apiUrl: "https://g.test", apiKey: "secret" } }, hidden: ["cloak"] },
        version: 0,
      }),
    );
    await useEngineStore.persist.rehydrate();
    expect(useEngineStore.getState().configs).toEqual({ gologin: { apiUrl: "https://g.test", apiKey: "secret" } });
    expect(useEngineStore.getState().hidden).toEqual(["cloak"]);
    useEngineStore.getState().setConfig("adspower", { apiUrl: "http://a.test", apiKey: "k2" });
    const stored = localStorage.getItem(ENGINE_STORE_KEY)!;
    expect(stored).not.toContain("secret");
    expect(stored).not.toContain("k2");
    expect(JSON.parse(stored)).toEqual({
      state: {
        configs: { gologin: { apiUrl: "https://g.test" }, adspower: { apiUrl: "http://a.test" } },
        hidden: ["cloak"],
      },
      version: 0,
    });
  });
});
