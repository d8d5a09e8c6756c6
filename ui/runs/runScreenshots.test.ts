import { expect, test } from "vitest";
import { loadRunScreenshots, type ShotLoaderDeps } from "./runScreenshots";
import { deferred } from "./testWorker";

// Deps whose requests the test releases one by one; counts the URLs made and released.
function controlledDeps() {
  const pending: Array<{ url: string; release: (r: Response | Error) => void }> = [];
  const created: string[] = [];
  const revoked: string[] = [];
  let n = 0;
  const deps: ShotLoaderDeps = {
    baseUrl: async () => "http://w",
    headers: async () => ({ "x-corvane-worker-token": "tok" }),
    fetch: (url) => {
      const d = deferred<Response | Error>();
      pending.push({ url, release: d.resolve });
      return d.promise.then((r) => (r instanceof Error ? Promise.reject(r) : r));
    },
    createObjectURL: () => {
      const url = `blob:${++n}`;
      created.push(url);
      return url;
    },
    revokeObjectURL: (url) => void revoked.push(url),
  };
  return { deps, pending, created, revoked };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
const ok = () => new Response(new Uint8Array([0xff, 0xd8]), { status: 200 });

test("one after the other, failures skipped, the whole map at once; stop releases every URL", async () => {
  const c = controlledDeps();
  const results: Array<Record<string, string>> = [];
  const stop = loadRunScreenshots("run 1", { a: "a.png", b: "b 2.jpg", c: "c.jpg", d: "d.jpg" }, c.deps, (u) =>
    results.push(u),
  );
  await tick();
  expect(c.pending.map((p) => p.url)).toEqual(["http://w/runner/executions/run%201/shots/a.png"]);
  c.pending[0].release(ok());
  await tick();
  expect(c.pending[1].url).toBe("http://w/runner/executions/run%201/shots/b%202.jpg");
  c.pending[1].release(new Response("no", { status: 404 }));
  await tick();
  c.pending[2].release(new TypeError("refused"));
  await tick();
  expect(results).toEqual([]);
  c.pending[3].release(ok());
  await tick();
  expect(results).toEqual([{ a: "blob:1", d: "blob:2" }]);
  stop();
  expect(c.revoked.sort()).toEqual(c.created.sort());
});

test("a run change mid-fetch releases what was made, the answer still under way included", async () => {
  const c = controlledDeps();
  const results: Array<Record<string, string>> = [];
  const stop = loadRunScreenshots("r1", { a: "a.png", b: "b.png", c: "c.png" }, c.deps, (u) => results.push(u));
  await tick();
  c.pending[0].release(ok());
  await tick();
  stop();
  c.pending[1].release(ok());
  await tick();
  await tick();
  expect(c.pending).toHaveLength(2);
  expect(results).toEqual([]);
  expect(c.created.length).toBeGreaterThan(0);
  expect([...c.revoked].sort()).toEqual([...c.created].sort());

  const next = loadRunScreenshots("r2", {}, c.deps, (u) => results.push(u));
  await tick();
  expect(results).toEqual([{}]);
  expect(c.pending).toHaveLength(2);
  next();
});
