import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { useLocaleStore } from "../shell/i18n/locale";
import { resetWorkerClientForTest } from "../shell/workerClient";
import { SettingsPage } from "./SettingsPage";

type Route = (body: unknown) => Response | "refused";

// A fake worker: answers by method and path (query included) and logs every request.
function fakeWorker(routes: Record<string, Route>) {
  const log: string[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const path = url.replace("http://127.0.0.1:4100", "");
      const key = `${init.method} ${path}`;
      log.push(key);
      const route = routes[key];
      const answer = route ? route(init.body ? JSON.parse(String(init.body)) : null) : "refused";
      if (answer === "refused") throw new TypeError("Load failed");
      return answer;
    }),
  );
  return log;
}

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });
const MEMORY = {
  system: { percent_used: 86, available_mb: 1536, total_mb: 16384 },
  by_category_mb: { worker: 40, browsers: 2048 },
  process_counts: { worker: 1, browsers: 3 },
};
const DISK = {
  volume: { free_gb: 50, total_gb: 100, percent_used: 50 },
  total_mb: 300,
  subdirs_mb: { "camoufox-profiles": 120, media: 30 },
};

const flush = () => act(async () => {});
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const tab = (id: string) => fireEvent.click(document.querySelector(`[data-tab="${id}"]`)!);
const noop = () => undefined;
const page = () =>
  render(
    <SettingsPage
      profileSettings={null}
      profilesBaseDir=""
      globalHeadless={false}
      autoStartEnabled={false}
      chooseOutputDir={noop}
      resetOutputDir={noop}
      openImageFolder={noop}
      handleSetProfilesBaseDir={noop}
      handleSetGlobalHeadless={noop}
      handleSetAutoStart={noop}
    />,
  );

beforeEach(() => {
  vi.useFakeTimers();
  useLocaleStore.setState({ locale: "en" });
  resetWorkerClientForTest();
  installFakeBridge({ get_worker_base_url: "http://127.0.0.1:4100", get_worker_token: "tok" });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeBridge();
});

describe("Resources tab", () => {
  test("disk figures at mount only, memory every 5 s with them merged in, nothing after leaving the tab", async () => {
    let percent = 86;
    const log = fakeWorker({
      "GET /system/resources?disk=true": () => json({ memory: MEMORY, disk: DISK }),
      "GET /system/resources": () =>
        json({ memory: { ...MEMORY, system: { ...MEMORY.system, percent_used: percent } } }),
    });
    page();
    tab("resources");
    await flush();
    expect(log).toEqual(["GET /system/resources?disk=true"]);
    expect(screen.getByText("Đã dùng 86% · còn trống 1.50 GB")).toBeTruthy();
    expect((document.querySelector(".usage-bar-fill") as HTMLElement).style.width).toBe("86%");
    expect((document.querySelector(".usage-bar-fill") as HTMLElement).style.background).toBe("rgb(220, 38, 38)");
    const rows = [...document.querySelectorAll(".resources-table [data-category]")].map((r) => r.textContent);
    expect(rows).toEqual([
      "App / Worker1 tiến trình40 MB",
      "Trình duyệt (Chrome)3 tiến trình2.00 GB",
      "AdsPower0 tiến trình—",
    ]);

    percent = 85;
    await advance(4999);
    expect(log).toHaveLength(1);
    await advance(1);
    expect(log).toEqual(["GET /system/resources?disk=true", "GET /system/resources"]);
    expect(screen.getByText("Đã dùng 85% · còn trống 1.50 GB")).toBeTruthy();
    expect((document.querySelector(".usage-bar-fill") as HTMLElement).style.background).toBe("rgb(37, 99, 235)");
    // the kept disk figures still show with the memory-only reply
    expect(document.querySelector('[data-subdir="camoufox-profiles"]')).toBeTruthy();

    await advance(15000);
    expect(log.filter((l) => l === "GET /system/resources")).toHaveLength(4);
    expect(log.filter((l) => l.includes("disk"))).toHaveLength(1);

    tab("status");
    const before = log.filter((l) => l.startsWith("GET /system")).length;
    await advance(20000);
    expect(log.filter((l) => l.startsWith("GET /system")).length).toBe(before);
  });

  test("a worker that stops answering keeps the last figures under the error line; the next answer clears it", async () => {
    let up = true;
    fakeWorker({
      "GET /system/resources?disk=true": () => json({ memory: MEMORY, disk: DISK }),
      "GET /system/resources": () => (up ? json({ memory: MEMORY }) : "refused"),
    });
    page();
    tab("resources");
    await flush();
    up = false;
    await advance(5000);
    expect(document.querySelector(".resources-error")?.textContent).toBe("Load failed");
    expect(screen.getByText("Đã dùng 86% · còn trống 1.50 GB")).toBeTruthy();
    up = true;
    await advance(5000);
    expect(document.querySelector(".resources-error")).toBeNull();
  });

  test("the clean-up asks first, reports what it freed and reads the folders again", async () => {
    let cleaned = false;
    const log = fakeWorker({
      "GET /system/resources?disk=true": () =>
        json({ memory: MEMORY, disk: cleaned ? { ...DISK, subdirs_mb: { media: 30 } } : DISK }),
      "POST /system/cleanup": (body) => {
        expect(body).toEqual({ target: "camoufox-profiles" });
        cleaned = true;
        return json({ total_freed_mb: 120 });
      },
    });
    page();
    tab("resources");
    await flush();
    expect(screen.getByText("120 MB", { selector: "b" })).toBeTruthy();
    fireEvent.click(screen.getByText("Dọn dữ liệu Camoufox cũ"));
    expect(screen.getByText("Xoá vĩnh viễn? Không hoàn tác được.")).toBeTruthy();
    fireEvent.click(screen.getByText("Huỷ"));
    expect(log).not.toContain("POST /system/cleanup");
    fireEvent.click(screen.getByText("Dọn dữ liệu Camoufox cũ"));
    fireEvent.click(screen.getByText("Xác nhận xoá"));
    await flush();
    await flush();
    expect(log).toEqual(["GET /system/resources?disk=true", "POST /system/cleanup", "GET /system/resources?disk=true"]);
    // with the folder gone the clean-up block goes too
    expect(document.querySelector(".resources-cleanup")).toBeNull();
    expect(document.querySelector('[data-subdir="camoufox-profiles"]')).toBeNull();
  });

  test("a failed clean-up keeps the confirmation open with the failure in the danger colour", async () => {
    fakeWorker({
      "GET /system/resources?disk=true": () => json({ memory: MEMORY, disk: DISK }),
      "POST /system/cleanup": () => json({ error: "busy" }, 500),
    });
    page();
    tab("resources");
    await flush();
    fireEvent.click(screen.getByText("Dọn dữ liệu Camoufox cũ"));
    fireEvent.click(screen.getByText("Xác nhận xoá"));
    await flush();
    const outcome = document.querySelector(".resources-outcome")!;
    expect(outcome.textContent).toBe('Worker /system/cleanup HTTP 500: {"error":"busy"}');
    expect(outcome.className).toContain("is-error");
    expect(screen.getByText("Xác nhận xoá")).toBeTruthy();
  });

  test("replies with missing parts show placeholders, and no clean-up without the old folder", async () => {
    fakeWorker({
      "GET /system/resources?disk=true": () =>
        json({ memory: { reason: "psutil missing" }, disk: { subdirs_mb: { media: 1 } } }),
    });
    page();
    tab("resources");
    await flush();
    expect(screen.getByText("psutil missing")).toBeTruthy();
    expect(screen.getByText("Đang tải…")).toBeTruthy();
    expect(document.querySelector(".resources-line b")?.textContent).toBe("—");
    expect(document.querySelector(".resources-cleanup")).toBeNull();
  });
});

describe("Run status tab", () => {
  test("capacity and runs every 5 s while shown, every run listed whatever its status", async () => {
    const log = fakeWorker({
      "GET /runner/capacity": () => json({ slots_total: 4, used: 3, free: 1, queued: 2 }),
      "GET /runner/runs": () =>
        json({
          runs: [
            { run_id: "r1", flow_id: "f1", status: "running" },
            { run_id: "r2", flow_id: "f2", status: "failed" },
            { run_id: "r3", flow_id: "f3", status: "done" },
          ],
        }),
    });
    page();
    tab("status");
    await flush();
    expect([...document.querySelectorAll(".status-figure-value")].map((e) => e.textContent)).toEqual([
      "4",
      "3",
      "1",
      "2",
    ]);
    expect((document.querySelector(".capacity-bar-fill") as HTMLElement).style.width).toBe("75%");
    expect([...document.querySelectorAll(".status-run-badge")].map((b) => b.className)).toEqual([
      "badge ok status-run-badge",
      "badge warn status-run-badge",
      "badge status-run-badge",
    ]);
    expect(screen.getByText("Tự động cập nhật mỗi 5s.")).toBeTruthy();
    await advance(10000);
    expect(log.filter((l) => l === "GET /runner/capacity")).toHaveLength(3);
    expect(log.filter((l) => l === "GET /runner/runs")).toHaveLength(3);
    expect(log.some((l) => l.includes("/system/"))).toBe(false);
    tab("licenses");
    await advance(20000);
    expect(log).toHaveLength(6);
  });

  test("with the worker stopped it says so and keeps asking every 5 s", async () => {
    const log = fakeWorker({});
    page();
    tab("status");
    await flush();
    await flush();
    expect(document.querySelector(".resources-error")?.textContent).toBe("Load failed");
    expect(screen.getByText("Không có run nào đang chạy.")).toBeTruthy();
    const asked = log.length;
    await advance(5000);
    expect(log.length).toBeGreaterThan(asked);
  });
});
