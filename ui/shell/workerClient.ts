// Direct HTTP access to the worker: address and token caches, time limits and the one-retry rule.
import { invoke } from "./bridge";

export const DEFAULT_WORKER_BASE_URL = "http://127.0.0.1:3838";
export const WORKER_TOKEN_HEADER = "x-corvane-worker-token";
export const GET_TIMEOUT_MS = 30_000;
export const POST_TIMEOUT_MS = 15_000;
export const DELETE_TIMEOUT_MS = 15_000;

let cachedBaseUrl: string | null = null;
let tokenRequest: Promise<string> | null = null;

/** The worker's address: cached once known; the default address (never cached) when the back end cannot say. */
export async function getWorkerBaseUrl(): Promise<string> {
  if (cachedBaseUrl) return cachedBaseUrl;
  try {
    const url = await invoke<string>("get_worker_base_url");
    cachedBaseUrl = url;
    return url;
  } catch {
    return DEFAULT_WORKER_BASE_URL;
  }
}

/** Empties the address cache so the next request asks the back end again. */
export function forgetWorkerBaseUrl(): void {
  cachedBaseUrl = null;
}

/** The token header, asked of the back end once per page; a failure leaves no token for the page's life. */
export async function workerAuthHeaders(): Promise<Record<string, string>> {
  if (!tokenRequest) tokenRequest = invoke<string>("get_worker_token").then((t) => (typeof t === "string" ? t : ""), () => "");
  const token = await tokenRequest;
  return token ? { [WORKER_TOKEN_HEADER]: token } : {};
}

export interface WorkerRequest {
  method: "GET" | "POST" | "DELETE";
  headers: Record<string, string>;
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
  const base = await getWorkerBaseUrl();
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  try {
    let response: Response;
    try {
      response = await fetch(base + path, { ...request, signal: controller.signal });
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
 * One request, and one more after asking for the address again when no answer came. A worker answer
 * is final, and a POST that ran out of time is not sent again (the worker may still be doing it).
 */
export async function workerFetchWithRetry<T = unknown>(path: string, request: WorkerRequest, timeoutMs: number): Promise<T> {
  try {
    return await workerFetch<T>(path, request, timeoutMs);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (message.startsWith(`Worker ${path} HTTP `)) throw e;
    if (request.method === "POST" && e instanceof WorkerTimeoutError) throw e;
    forgetWorkerBaseUrl();
    return workerFetch<T>(path, request, timeoutMs);
  }
}

export async function workerGet<T = unknown>(path: string): Promise<T> {
  return workerFetchWithRetry<T>(path, { method: "GET", headers: await workerAuthHeaders() }, GET_TIMEOUT_MS);
}

export async function workerPost<T = unknown>(path: string, body: unknown): Promise<T> {
  const headers = { "Content-Type": "application/json", ...(await workerAuthHeaders()) };
  return workerFetchWithRetry<T>(path, { method: "POST", headers, body: JSON.stringify(body) }, POST_TIMEOUT_MS);
}

export async function workerDelete<T = unknown>(path: string): Promise<T> {
  return workerFetchWithRetry<T>(path, { method: "DELETE", headers: await workerAuthHeaders() }, DELETE_TIMEOUT_MS);
}

/** Forgets both caches; for tests. */
export function resetWorkerClientForTest(): void {
  cachedBaseUrl = null;
  tokenRequest = null;
}
