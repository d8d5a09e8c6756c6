// Limits for tests that draw whole screens in jsdom: such a test takes seconds on a loaded machine, so its limits
// only catch a hang; what it checks never depends on how fast it runs.
import { configure } from "@testing-library/react";
import { vi } from "vitest";

export function allowLoadedMachine(): void {
  vi.setConfig({ testTimeout: 60_000 });
  configure({ asyncUtilTimeout: 15_000 });
}
