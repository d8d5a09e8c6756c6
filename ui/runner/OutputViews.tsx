// Views of a run's values: the Output tab, one output value, copy buttons and the code dialog.
import { useState, type MouseEvent } from "react";
import { useRunnerStore } from "./useRunnerStore";
import { runnerStore } from "./runnerStore";
import { classifyOutput, formatCodeForModal, highlightCode, highlightJson, splitLinks } from "./outputFormat";
import { openOutputLink } from "./openLink";
import { CopyButton } from "../shell/CopyButton";

const COPIED_MS = 2000;

/** "Copy", then "✓ Copied" for 2 seconds once the text is on the clipboard. */
export function OutputCopyButton({ text }: { text: string }) {
  return (
    <CopyButton
      text={text}
      className="runner-output-copy"
      copiedClassName="is-copied"
      copiedLabel="✓ Copied"
      copiedMs={COPIED_MS}
    />
  );
}

/** Text with its http and https addresses as links that open in the system browser. */
export function LinkedText({ text }: { text: string }) {
  return (
    <>
      {splitLinks(text).map((part, i) =>
        "href" in part ? (
          <a
            key={i}
            href={part.href}
            rel="noopener noreferrer"
            onClick={(e: MouseEvent) => {
              e.preventDefault();
              void openOutputLink(part.href);
            }}
          >
            {part.text}
          </a>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </>
  );
}

/** Coloured JSON; the markup is built from escaped text only. */
export function JsonBlock({ text, className = "runner-output-json" }: { text: string; className?: string }) {
  return <pre className={className} dangerouslySetInnerHTML={{ __html: highlightJson(text) }} />;
}

/** One output value under its label. */
export function OutputField({ label, value }: { label: string; value: unknown }) {
  const view = classifyOutput(value);
  let body;
  let copyText = "";
  if (view.kind === "image") {
    body = (
      <button
        type="button"
        className="runner-output-image"
        onClick={() => runnerStore.getState().openLightbox(view.src)}
      >
        <img src={view.src} alt={label} />
      </button>
    );
  } else if (view.kind === "json") {
    body = <JsonBlock text={view.text} />;
    copyText = view.text;
  } else if (view.kind === "code") {
    body = <pre className="runner-output-code" dangerouslySetInnerHTML={{ __html: highlightCode(view.text) }} />;
    copyText = view.text;
  } else {
    body = <div className="runner-output-text">{view.text === "" ? "(empty)" : <LinkedText text={view.text} />}</div>;
    copyText = view.text;
  }
  return (
    <div className="runner-output-field">
      <div className="runner-output-field-head">
        <span className="runner-output-label">{label}</span>
        {copyText !== "" && <OutputCopyButton text={copyText} />}
      </div>
      {body}
    </div>
  );
}

/** The flow's returned output, by run status. */
export function OutputTab() {
  const status = useRunnerStore((s) => s.status);
  const output = useRunnerStore((s) => s.flowOutput);
  if (status === "idle") return <div className="runner-output-empty">Run a workflow to see output.</div>;
  if (status === "running") return <div className="runner-output-empty">Workflow running...</div>;
  if (!output) {
    return status === "error" ? (
      <div className="runner-output-empty is-error">Workflow failed — check Detail tab for error.</div>
    ) : (
      <div className="runner-output-empty">No output returned.</div>
    );
  }
  return (
    <div className="runner-output">
      <div className={`runner-output-status ${status === "done" ? "is-done" : "is-error"}`}>
        {status === "done" ? "✓ Completed" : "✕ Error"}
      </div>
      {Object.entries(output).map(([key, value]) => (
        <OutputField key={key} label={key} value={value} />
      ))}
    </div>
  );
}

/** The code dialog over the whole window. */
export function CodeModal({ code, onClose }: { code: string; onClose: () => void }) {
  return (
    <div className="code-modal-overlay" onClick={onClose}>
      <div className="code-modal" role="dialog" aria-label="Code" onClick={(e) => e.stopPropagation()}>
        <div className="code-modal-head">
          <span className="code-modal-title">Code</span>
          <button type="button" className="code-modal-close" onClick={onClose}>
            ✕ Close
          </button>
        </div>
        <pre className="code-modal-body">{formatCodeForModal(code)}</pre>
      </div>
    </div>
  );
}

/** The "View" button of a long parameter; opens its full text in the code dialog. */
export function ParamRow({ name, value }: { name: string; value: string }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="param-view" onClick={() => setOpen(true)}>
        View {name}
      </button>
      {open && <CodeModal code={value} onClose={() => setOpen(false)} />}
    </>
  );
}
