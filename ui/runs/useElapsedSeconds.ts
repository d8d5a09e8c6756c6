// Seconds since a start time, re-rendering every second only while the run is live.
import { useEffect, useState } from "react";
import { elapsedSeconds } from "./runFormat";

const TICK_MS = 1000;

export function useElapsedSeconds(startSeconds: number | null | undefined, live: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!live) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [live]);
  return elapsedSeconds(startSeconds, live ? now : Date.now());
}
