// The worker routes of the resources and run-status tabs.
import { workerGet, workerPost } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";
import type { ActiveRun, CapacityReply, ResourcesReply } from "./resourcesModel";

export function getSystemResources(disk: boolean): Promise<ResourcesReply> {
  return workerGet<ResourcesReply>(WORKER_ROUTES.systemResources(disk ? "true" : undefined));
}

export function cleanupSystem(target: string): Promise<{ total_freed_mb?: number }> {
  return workerPost<{ total_freed_mb?: number }>(WORKER_ROUTES.systemCleanup, { target });
}

export function getRunnerCapacity(): Promise<CapacityReply> {
  return workerGet<CapacityReply>(WORKER_ROUTES.capacity);
}

/** The runs the worker holds; a reply without a list counts as none. */
export async function listActiveRuns(): Promise<ActiveRun[]> {
  const reply = await workerGet<{ runs?: ActiveRun[] }>(WORKER_ROUTES.runs);
  return Array.isArray(reply?.runs) ? reply.runs : [];
}
