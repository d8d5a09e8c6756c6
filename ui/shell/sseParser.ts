// Incremental parser for the run-notification stream: UTF-8 across chunk borders, blocks split at blank lines,
// one JSON record per "data:" line.

export class SseParser {
  private readonly decoder = new TextDecoder("utf-8");
  private buffer = "";

  constructor(private readonly onData: (record: unknown) => void) {}

  /** Feeds one chunk of the body; hands every complete block's records to the handler. */
  push(chunk: Uint8Array): void {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    const blocks = this.buffer.split("\n\n");
    this.buffer = blocks.pop() ?? "";
    for (const block of blocks) this.handleBlock(block);
  }

  private handleBlock(block: string): void {
    for (const line of block.split("\n")) {
      if (!line.startsWith("data:")) continue;
      let record: unknown;
      try {
        record = JSON.parse(line.slice(5).trim());
      } catch {
        continue;
      }
      this.onData(record);
    }
  }
}
