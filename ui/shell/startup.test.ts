import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { resetShellForTest, useShellStore } from "./shellState";
import {
  autoCoverFromRun,
  loadFlowFiles,
  loadProfiles,
  loadRestApiInfo,
  openImageFolder,
  reloadLibraryAfterOutputChange,
  resetStartupForTest,
} from "./startup";
import { resetToastsForTest, useToastStore } from "./toast";
import { resetWorkerClientForTest } from "./workerClient";

let bridge: FakeBridge;
const toasts = () => useToastStore.getState().toasts.map((t) => [t.title, t.detail]);

beforeEach(() => {
  resetShellForTest();
  resetToastsForTest();
  resetStartupForTest();
  resetWorkerClientForTest();
  bridge = installFakeBridge({ get_worker_base_url: "http://127.0.0.1:4100", get_worker_token: "" });
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeBridge();
});

describe("loads", () => {
  test("a failing flow list is silent and empty; a failing API status is an error toast with its text", async () => {
    useShellStore.getState().patch({ flowFiles: [{ id: "old" }] });
    bridge.failures.set("list_flow_files", "Flows folder missing");
    bridge.failures.set("get_rest_api_info", "Failed to lock REST API state");
    await loadFlowFiles();
    await loadRestApiInfo();
    expect(useShellStore.getState().flowFiles).toEqual([]);
    expect(toasts()).toEqual([["Có lỗi xảy ra", "Failed to lock REST API state"]]);
  });

  test("a flow list answer that is not a list counts as empty", async () => {
    bridge.answers.set("list_flow_files", { flows: [] });
    await loadFlowFiles();
    expect(useShellStore.getState().flowFiles).toEqual([]);
  });

  test("the profile chain stops at its first failure and keeps the later values", async () => {
    useShellStore.getState().patch({ autoStartEnabled: true, proxies: [{ id: "keep", name: "k", server: "s" }] });
    bridge.answers.set("list_profiles", [{ id: "p1", name: "One" }]);
    bridge.answers.set("get_active_profile_id", "p1");
    bridge.answers.set("get_profiles_base_dir", "/data/profiles");
    bridge.failures.set("get_headless_mode", "Failed to lock settings");
    bridge.answers.set("get_auto_start_enabled", false);
    bridge.answers.set("list_proxies", []);
    await loadProfiles();
    const s = useShellStore.getState();
    expect([s.profiles.length, s.activeProfileId, s.profilesBaseDir]).toEqual([1, "p1", "/data/profiles"]);
    expect([s.autoStartEnabled, s.proxies.length]).toEqual([true, 1]);
    expect(bridge.callsOf("get_auto_start_enabled")).toHaveLength(0);
    expect(toasts()).toEqual([["Có lỗi xảy ra", "Failed to lock settings"]]);
  });

  test("after an output-folder change the selection moves to an item that exists", async () => {
    useShellStore.getState().patch({ selectedLibraryPath: "/old/x.png" });
    bridge.answers.set("list_library_items", [
      { path: "/new/a.png", mediaType: "image" },
      { path: "/new/b.mp4", mediaType: "video" },
    ]);
    await reloadLibraryAfterOutputChange();
    expect(useShellStore.getState().selectedLibraryPath).toBe("/new/a.png");
  });
});

describe("openImageFolder", () => {
  test.each<[string, string | null, string | null, Record<string, string>, string[] | [string, string]]>([
    ["folder of the file", "/out/2024/a.png", "/out", {}, ["/out/2024"]],
    ["output folder without a file", null, "/out", {}, ["/out"]],
    ["nothing known", null, null, {}, ["Có lỗi xảy ra", "No image folder available to open yet."]],
    [
      "failure text",
      "/out/a.png",
      null,
      { open_folder_path: "Folder does not exist" },
      ["Có lỗi xảy ra", "Cannot open folder: Folder does not exist"],
    ],
  ])("%s", async (_, file, outputDir, failures, expected) => {
    for (const [k, v] of Object.entries(failures)) bridge.failures.set(k, v);
    bridge.answers.set("open_folder_path", null);
    if (outputDir) useShellStore.getState().patch({ profileSettings: { effectiveOutputDir: outputDir } as never });
    await openImageFolder(file);
    if (expected.length === 1) expect(bridge.callsOf("open_folder_path")).toEqual([{ path: expected[0] }]);
    else expect(toasts()).toEqual([expected]);
  });
});

describe("autoCoverFromRun", () => {
  function workerAnswers(status = 200) {
    const fetch = vi.fn(() => Promise.resolve(new Response(JSON.stringify({ path: "/covers/f1.jpg" }), { status })));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  test("a flow without a cover gets one, once per page life", async () => {
    const fetch = workerAnswers();
    useShellStore.getState().patch({ flowFiles: [{ id: "f1", coverImage: null }] });
    bridge.answers.set("load_flow_file", { title: "Post", description: null });
    bridge.answers.set("save_flow_meta", null);
    bridge.answers.set("list_flow_files", [{ id: "f1", coverImage: null }]);
    await autoCoverFromRun("f1", "run 1");
    expect(fetch).toHaveBeenCalledTimes(1);
    expect((fetch.mock.calls[0] as unknown[])[0]).toBe("http://127.0.0.1:4100/runner/executions/run%201/promote-cover");
    expect(bridge.callsOf("save_flow_meta")).toEqual([
      { flowId: "f1", title: "Post", description: null, tags: [], coverImage: "zodedaz:cover" },
    ]);
    await autoCoverFromRun("f1", "run 2");
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  test("a failed attempt is not repeated; a flow missing from the list is not remembered", async () => {
    const fetch = workerAnswers(500);
    useShellStore.getState().patch({ flowFiles: [{ id: "f1" }] });
    await autoCoverFromRun("f1", "r1");
    await autoCoverFromRun("f1", "r2");
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("save_flow_meta")).toHaveLength(0);
    expect(toasts()).toEqual([]);

    await autoCoverFromRun("late", "r3");
    useShellStore.getState().patch({ flowFiles: [{ id: "f1" }, { id: "late" }] });
    await autoCoverFromRun("late", "r4");
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  test("a flow that has a cover is left alone", async () => {
    const fetch = workerAnswers();
    useShellStore.getState().patch({ flowFiles: [{ id: "f1", coverImage: "/covers/mine.png" }] });
    await autoCoverFromRun("f1", "r1");
    expect(fetch).not.toHaveBeenCalled();
  });
});
