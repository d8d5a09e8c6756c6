// The worker's run-notification stream, reconnecting with a doubling delay while the owner is alive.
import { useEffect, useRef, useState } from "react";
import { SseParser } from "./sseParser";
import { workerAccess } from "./workerClient";
import { WORKER_ROUTES, type ExecutionStreamEvent } from "./workerRoutes";

export type StreamState = "connecting" | "open" | "closed";

export const STREAM_FIRST_DELAY_MS = 1000;
export const STREAM_MAX_DELAY_MS = 30_000;

export interface ExecutionStreamOptions {
  onEvent: (event: ExecutionStreamEvent) => void;
  onState: (state: StreamState) => void;
}

/** Opens the stream and keeps it open until the returned function is called. */
export function openExecutionStream({ onEvent, onState }: ExecutionStreamOptions): () => void {
  let gone = false;
  let delay = STREAM_FIRST_DELAY_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const controller = new AbortController();

  const connect = async () => {
    if (gone) return;
    onState("connecting");
    try {
      // Asked anew for every connection: a dropped stream may mean the worker died and its port is free.
      const { baseUrl, headers } = await workerAccess();
      if (gone) return;
      const response = await fetch(baseUrl + WORKER_ROUTES.executionStream, { headers, signal: controller.signal });
      if (response.status < 200 || response.status > 299 || !response.body) throw new Error(`HTTP ${response.status}`);
      if (gone) return;
      onState("open");
      delay = STREAM_FIRST_DELAY_MS;
      const parser = new SseParser((record) => {
        if (!gone && record && typeof record === "object") onEvent(record as ExecutionStreamEvent);
      });
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done || gone) break;
        parser.push(value);
      }
    } catch {
      // refused, dropped or not 2xx: the next attempt asks for the address again
    }
    if (gone) return;
    onState("closed");
    timer = setTimeout(connect, delay);
    delay = Math.min(delay * 2, STREAM_MAX_DELAY_MS);
  };

  void connect();
  return () => {
    gone = true;
    controller.abort();
    if (timer !== undefined) clearTimeout(timer);
  };
}

/** A screen's own connection to the stream; the latest handler receives the events. */
export function useExecutionStream(handler: (event: ExecutionStreamEvent) => void): StreamState {
  const [state, setState] = useState<StreamState>("connecting");
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(
    () =>
      openExecutionStream({
        onEvent: (event) => handlerRef.current(event),
        onState: setState,
      }),
    [],
  );
  return state;
}
