import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { resetWorkerClientForTest } from "../shell/workerClient";
import { captureFlowCover, deleteExecution, executionsPath, getExecution, promoteRunCover } from "./historyApi";
import { installFakeWorker, json, WORKER_BASE } from "./testWorker";

test.each([
  [{}, "/runner/executions?limit=50"],
  [{ limit: 8 }, "/runner/executions?limit=8"],
  [
    { flowId: "f1", status: "error", source: "api", limit: 50, before: 1712.5 },
    "/runner/executions?flow_id=f1&status=error&source=api&limit=50&before=1712.5",
  ],
  [{ before: 170000, source: "rest" }, "/runner/executions?source=rest&limit=50&before=170000"],
  [{ flowId: "", status: null, source: undefined, before: null }, "/runner/executions?limit=50"],
  [{ flowId: "a b&c=d/é" }, "/runner/executions?flow_id=a+b%26c%3Dd%2F%C3%A9&limit=50"],
])("list query %j", (q, path) => expect(executionsPath(q)).toBe(path));

beforeEach(() => {
  resetWorkerClientForTest();
  installFakeBridge({ get_worker_base_url: WORKER_BASE, get_worker_token: "tok" });
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeBridge();
});

test("run and flow ids are encoded into the paths; bodies carry the defaults", async () => {
  const bodies: unknown[] = [];
  const worker = installFakeWorker((_, init) => {
    if (init.body) bodies.push(JSON.parse(String(init.body)));
    return json({ path: "/c.jpg" });
  });
  await getExecution("run/1 ?");
  await deleteExecution("a#b");
  await promoteRunCover("r 1", "flow-x");
  await captureFlowCover("f/1");
  await captureFlowCover("f2", { profileId: "p", url: "https://a.example", headless: false });
  expect(worker.log).toEqual([
    "GET /runner/executions/run%2F1%20%3F",
    "DELETE /runner/executions/a%23b",
    "POST /runner/executions/r%201/promote-cover",
    "POST /runner/flows/f%2F1/cover",
    "POST /runner/flows/f2/cover",
  ]);
  expect(bodies).toEqual([
    { flow_id: "flow-x", which: "last" },
    { profile_id: null, headless: true },
    { profile_id: "p", url: "https://a.example", headless: false },
  ]);
});
