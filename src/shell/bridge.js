// The window's side of the bridge: commands to the back end, events from it. Injected at document start.
(() => {
  "use strict";
  if (window.__CORVANE__) return;
  // Commands travel as requests to the shell's own address; only the top frame's page is of that origin.
  const endpoint = "corvane://localhost/__bridge/invoke";
  // Taken now, before any page script can replace them: the key stays inside this closure.
  const send = typeof window.fetch === "function" && typeof Response === "function" ? window.fetch.bind(window) : null;
  const textOfReply = send ? Response.prototype.text : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const key = stringify("@BRIDGE_KEY@");
  const origin = stringify(String(self.origin));
  const kMessageLimit = 32 * 1024 * 1024;
  const listeners = new Map();
  // Each event's handlers as an array, taken again after a change: a delivery runs the ones listening as it began.
  const snapshots = new Map();
  let changes = 0;  // listeners added or ended so far
  const none = Object.freeze([]);
  let nextListenerId = 1;

  const textOf = (error) => (error && typeof error.message === "string" ? error.message : String(error));

  // Resolves with the command's answer; rejects with the plain error text.
  function invoke(cmd, args) {
    if (typeof cmd !== "string") return Promise.reject("command name must be a string");
    if (!send) return Promise.reject("the back-end bridge is not available");
    let message;
    try {
      const body = stringify(args === undefined ? {} : args) ?? "{}";
      message = '{"key":' + key + ',"origin":' + origin + ',"cmd":' + stringify(cmd) + ',"args":' + body + "}";
    } catch (error) {
      return Promise.reject(textOf(error));
    }
    if (message.length > kMessageLimit) return Promise.reject("The message is larger than 32 MiB");
    const request = { method: "POST", body: message, cache: "no-store", credentials: "omit" };
    return send(endpoint, request).then(
      (reply) => textOfReply.call(reply),
    ).then(
      (reply) => {
        const answer = parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      (error) => {
        throw textOf(error);
      },
    );
  }

  // Registers `handler` for `event` now; answers the function that ends the subscription.
  function listen(event, handler) {
    const id = nextListenerId++;
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    handlers.set(id, handler);
    snapshots.delete(event);
    changes += 1;
    return () => {
      const current = listeners.get(event);
      if (current && current.delete(id)) {
        snapshots.delete(event);
        changes += 1;
      }
    };
  }

  // Hands each run of a batch (an array, or its JSON text), [event, [payload, ...]], to the event's handlers, one
  // payload at a time, in order.
  function deliver(batch) {
    const runs = typeof batch === "string" ? parse(batch) : batch;
    // Indexed loops: a burst is thousands of payloads, and array iterators cost in the script engine's first tiers.
    for (let r = 0; r < runs.length; r++) {
      const event = runs[r][0];
      const payloads = runs[r][1];
      let seen = changes;
      let handlers = handlersOf(event);
      for (let p = 0; p < payloads.length; p++) {
        if (seen !== changes) {
          seen = changes;
          handlers = handlersOf(event);
        }
        for (let h = 0; h < handlers.length; h++) {
          try {
            handlers[h](payloads[p]);
          } catch (error) {
            console.error(error);
          }
        }
      }
    }
  }

  function handlersOf(event) {
    let handlers = snapshots.get(event);
    if (handlers === undefined) {
      const current = listeners.get(event);
      handlers = current ? Array.from(current.values()) : none;
      snapshots.set(event, handlers);
    }
    return handlers;
  }

  // Batches from the shell's extension in the page process, already read. They come outside the page's tasks, so they
  // are handed on from a task of their own: promise callbacks that handlers start then run when it ends.
  const received = [];
  const wake = new MessageChannel();
  wake.port1.onmessage = () => {
    for (const batch of received.splice(0)) deliver(batch);
  };
  function receive(batch) {
    if (received.push(batch) === 1) wake.port2.postMessage(null);
  }

  // A window-side event: every listener of the window receives it.
  function emit(event, payload) {
    deliver([[event, [payload === undefined ? null : payload]]]);
    return Promise.resolve();
  }

  // The address under which the shell serves a local file (inside the asset scope only).
  function convertFileSrc(path) {
    return "asset://localhost/" + encodeURIComponent(path);
  }

  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze({ invoke, listen, emit, convertFileSrc, __deliver: deliver, __receive: receive }),
    writable: false,
    configurable: false,
  });
})();
