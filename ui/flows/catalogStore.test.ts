import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { createCatalogStore } from "./catalogStore";

afterEach(() => {
  removeFakeBridge();
  localStorage.clear();
});

/** A command answer that waits until the test releases it. */
function held<T>(value: T) {
  let release!: () => void;
  const answer = new Promise<T>((resolve) => (release = () => resolve(value)));
  return { answer, release };
}

describe("catalogue store", () => {
  it("applies only the latest listing and the latest opened flow", async () => {
    const first = held([{ id: "old" }]);
    const answers = [first.answer, Promise.resolve([{ id: "new" }])];
    const bridge = installFakeBridge({
      list_flow_files: () => answers.shift(),
      list_profiles: [],
      load_flow_file: (a: Record<string, unknown>) => ({ id: a.flowId, vars: { q: `v-${String(a.flowId)}` } }),
    });
    const store = createCatalogStore();
    const slow = store.getState().load();
    await store.getState().load();
    first.release();
    await slow;
    expect(store.getState().flows.map((f) => f.id)).toEqual(["new"]);

    const a = store.getState().openFlow({ id: "a", inputs: [{ name: "q" }] });
    const b = store.getState().openFlow({ id: "b", inputs: [{ name: "q" }] });
    await Promise.all([a, b]);
    expect(store.getState().selectedFlow?.id).toBe("b");
    expect(store.getState().runForm.inputValues).toEqual({ q: "v-b" });
    expect(bridge.callsOf("load_flow_file")).toHaveLength(2);
  });

  it("drops answers that arrive after the screen left", async () => {
    const list = held([{ id: "late" }]);
    installFakeBridge({ list_flow_files: () => list.answer, list_profiles: [] });
    const store = createCatalogStore();
    const pending = store.getState().load();
    store.getState().dispose();
    list.release();
    await pending;
    expect(store.getState()).toMatchObject({ flows: [], loading: true });
  });
});
