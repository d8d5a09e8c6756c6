import { expect, test } from "vitest";
import { SseParser } from "./sseParser";

const bytes = (s: string) => new TextEncoder().encode(s);

function feed(chunks: Uint8Array[]): unknown[] {
  const seen: unknown[] = [];
  const parser = new SseParser((r) => seen.push(r));
  for (const c of chunks) parser.push(c);
  return seen;
}

// Splits a byte array at the given offsets.
function splitAt(all: Uint8Array, ...cuts: number[]): Uint8Array[] {
  const out: Uint8Array[] = [];
  let from = 0;
  for (const cut of cuts) {
    out.push(all.slice(from, cut));
    from = cut;
  }
  out.push(all.slice(from));
  return out;
}

test("a chunk border inside a multi-byte character and inside the blank line loses nothing", () => {
  const text =
    'data: {"type":"run_finished","flow_id":"đăng-bài","status":"done"}\n\ndata: {"type":"run_created","run_id":"r2"}\n\n';
  const all = bytes(text);
  const inChar = all.indexOf(0xc4) + 1; // between the two bytes of "đ"
  const inBlank = text.indexOf("\n\n") + 1; // ASCII before it, so byte and char offsets agree
  const expected = [
    { type: "run_finished", flow_id: "đăng-bài", status: "done" },
    { type: "run_created", run_id: "r2" },
  ];
  expect(feed(splitAt(all, inChar, inBlank))).toEqual(expected);
  // One byte at a time.
  expect(feed(Array.from(all, (b) => Uint8Array.of(b)))).toEqual(expected);
});

test("blocks: two data lines give two notices, bad JSON and other lines are skipped, an open block waits", () => {
  const seen = feed([
    bytes(': keep-alive\n\nevent: run\nid: 7\ndata: {"type":"a"}\ndata: not json\ndata:{"type":"b"}\n\n'),
    bytes('data: {"type":"c"}\n'),
  ]);
  expect(seen).toEqual([{ type: "a" }, { type: "b" }]);
});
