// Direct HTTP access to the worker: address and token caches, time limits and the one-retry rule.
import { invoke } from "./bridge";

export const DEFAULT_WORKER_BASE_URL = "http://127.0.0.1:3838";
export const WORKER_TOKEN_HEADER = "x-corvane-worker-token";
export const GET_TIMEOUT_MS = 30_000;
export const POST_TIMEOUT_MS = 15_000;
export const DELETE_TIMEOUT_MS = 15_000;

/** Where the next request goes and the header it may carry. */
export interface WorkerAccess {
  baseUrl: string;
  headers: Record<string, string>;
}

/**
 * Asked of the back end before every connection, which answers only while the worker's listener is the one it
 * launched: after a crash or a relaunch the page never reuses an address that another program may hold now. The
 * token is asked only after the address was given; without an address the default one is used, without the token.
 */
export async function workerAccess(): Promise<WorkerAccess> {
  let baseUrl: string;
  try {
    baseUrl = await invoke<string>("get_worker_base_url");
  } catch {
    return { baseUrl: DEFAULT_WORKER_BASE_URL, headers: {} };
  }
  let token = "";
  try {
    const answer = await invoke<string>("get_worker_token");
    token = typeof answer === "string" ? answer : "";
  } catch {
    token = "";
  }
  return { baseUrl, headers: token ? { [WORKER_TOKEN_HEADER]: token } : {} };
}

/** The worker's address as the back end gives it now; the default address when it cannot say. */
export async function getWorkerBaseUrl(): Promise<string> {
  return (await workerAccess()).baseUrl;
}

/** The token header as the back end gives it now; empty while the back end withholds it. */
export async function workerAuthHeaders(): Promise<Record<string, string>> {
  return (await workerAccess()).headers;
}

export interface WorkerRequest {
  method: "GET" | "POST" | "DELETE";
  headers: Record<string, string>; // besides the token header, which each attempt adds from its own access
  body?: string;
}

/** A request that ended because its time limit passed. */
export class WorkerTimeoutError extends Error {}

const HTTP_ERROR = /^Worker \S+ HTTP \d/;

/** True when the message says the worker answered with a status outside 200-299. */
export function isWorkerHttpError(message: string): boolean {
  return HTTP_ERROR.test(message);
}

/** One request to the worker with an abort after the time limit; answers the reply body parsed as JSON. */
export async function workerFetch<T = unknown>(path: string, request: WorkerRequest, timeoutMs: number): Promise<T> {
  const access = await workerAccess();
  const base = access.baseUrl;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  try {
    let response: Response;
    try {
      response = await fetch(base + path, {
        ...request,
        headers: { ...request.headers, ...access.headers },
        signal: controller.signal,
      });
    } catch (e) {
      if (timedOut) throw new WorkerTimeoutError(`Worker ${path} timed out after ${timeoutMs} ms`);
      throw e;
    }
    if (response.status < 200 || response.status > 299) {
      let text = "";
      try {
        text = await response.text();
      } catch {
        text = "";
      }
      throw new Error(`Worker ${path} HTTP ${response.status}: ${text || response.statusText}`);
    }
    try {
      return JSON.parse(await response.text()) as T;
    } catch (e) {
      if (timedOut) throw new WorkerTimeoutError(`Worker ${path} timed out after ${timeoutMs} ms`);
      throw e;
    }
  } finally {
    clearTimeout(timer);
  }
}

/**
 * One request, and one more (which asks for the address again, as every attempt does) when no answer came. A
 * worker answer is final, and a POST that ran out of time is not sent again (the worker may still be doing it).
 */
export async function workerFetchWithRetry<T = unknown>(
  path: string,
  request: WorkerRequest,
  timeoutMs: number,
): Promise<T> {
  try {
    return await workerFetch<T>(path, request, timeoutMs);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (message.startsWith(`Worker ${path} HTTP `)) throw e;
    if (request.method === "POST" && e instanceof WorkerTimeoutError) throw e;
    return workerFetch<T>(path, request, timeoutMs);
  }
}

export async function workerGet<T = unknown>(path: string): Promise<T> {
  return workerFetchWithRetry<T>(path, { method: "GET", headers: {} }, GET_TIMEOUT_MS);
}

export async function workerPost<T = unknown>(path: string, body: unknown): Promise<T> {
  const headers = { "Content-Type": "application/json" };
  return workerFetchWithRetry<T>(path, { method: "POST", headers, body: JSON.stringify(body) }, POST_TIMEOUT_MS);
}

export async function workerDelete<T = unknown>(path: string): Promise<T> {
  return workerFetchWithRetry<T>(path, { method: "DELETE", headers: {} }, DELETE_TIMEOUT_MS);
}

/** The client keeps nothing between requests; kept so tests can start from a clean page. */
export function resetWorkerClientForTest(): void {}
