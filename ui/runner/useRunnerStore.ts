// React access to the runner store: useRunnerStore(selector), plus getState/setState/subscribe.
import { useStore } from "zustand";
import { runnerStore, type RunnerState } from "./runnerStore";

function useRunnerSlice<T>(selector: (s: RunnerState) => T): T {
  return useStore(runnerStore, selector);
}

export const useRunnerStore = Object.assign(useRunnerSlice, runnerStore);
