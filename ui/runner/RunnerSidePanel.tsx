// The runner's side panel: Detail, Browser, Output, Log and API tabs.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../shell/bridge";
import { nodeStateKey, runnerStore, runToAvailable } from "./runnerStore";
import { useRunnerStore } from "./useRunnerStore";
import type { PositionedEntry } from "./canvasLayout";
import { nodeIcon } from "./nodeTypes";
import { imageDataUrl, isBase64Image, paramNeedsView, parseJsonLike, shortenParam } from "./outputFormat";
import { JsonBlock, LinkedText, OutputTab, ParamRow } from "./OutputViews";
import { CopyButton } from "../shell/CopyButton";
import {
  DEFAULT_API_BASE,
  getAddress,
  isFileInput,
  multiImageValues,
  postCommand,
  requestBody,
  sampleInputValues,
  uploadAnswerSample,
  uploadCommand,
  type InputDef,
} from "./apiUsage";

type Tab = "detail" | "browser" | "output" | "log" | "api";
const TABS: ReadonlyArray<[Tab, string]> = [
  ["detail", "Detail"],
  ["browser", "Browser"],
  ["output", "Output"],
  ["log", "Log"],
  ["api", "API"],
];

type RunTo = (nodeId: string, iter: number | null) => void;
type RunToText = (nodeId: string, iter: number | null) => string;

function useEndedWithOutput(): boolean {
  return useRunnerStore((s) => (s.status === "done" || s.status === "error") && s.flowOutput !== null);
}

function EndOutput() {
  return (
    <div className="runner-detail-end">
      <OutputTab />
    </div>
  );
}

/** The selected node: its run action, screenshot, error, parameters and outputs. */
export function DetailTab({
  queue,
  onRunTo,
  getRunToText,
}: {
  queue: readonly PositionedEntry[];
  onRunTo: RunTo;
  getRunToText: RunToText;
}) {
  const nodeId = useRunnerStore((s) => s.selectedNodeId);
  const iter = useRunnerStore((s) => s.selectedIter);
  const key = nodeId === null ? "" : nodeStateKey(nodeId, iter);
  const shot = useRunnerStore((s) => (key ? s.screenshots[key] : undefined));
  const detail = useRunnerStore((s) => (key ? s.nodeDetails[key] : undefined));
  const state = useRunnerStore((s) => (key ? (s.nstate[key] ?? "idle") : "idle"));
  useRunnerStore((s) => s.nstateVersion); // the run label follows every state change
  const ended = useEndedWithOutput();
  const canRunTo = useRunnerStore(runToAvailable);

  if (nodeId === null) {
    return (
      <>
        <div className="runner-panel-hint">Click a node to see details</div>
        {ended && <EndOutput />}
      </>
    );
  }
  // A loop body node is drawn once: an iteration of it is found at its drawn entry.
  const entry =
    queue.find((e) => e.node.id === nodeId && e.iter === iter) ??
    (iter !== null
      ? queue.find((e) => e.node.id === nodeId && e.iter === null && e.node.isLoopChild === true)
      : undefined);
  if (!entry) return <div className="runner-panel-hint">Node not found</div>;
  const node = entry.node;
  const icon = nodeIcon(node.type, node.icon);
  const params = node.params && Object.keys(node.params).length > 0 ? node.params : null;
  const output = detail?.output && (state === "done" || state === "error") ? detail.output : null;
  const images = output ? Object.entries(output).filter(([, v]) => isBase64Image(v)) : [];
  const rest = output
    ? Object.fromEntries(
        Object.entries(output)
          .filter(([, v]) => !isBase64Image(v))
          .map(([k, v]) => [k, typeof v === "string" ? (parseJsonLike(v)?.value ?? v) : v]),
      )
    : null;

  return (
    <>
      <div className="runner-detail-head">
        {icon ? (
          <span className="material-symbols-outlined runner-detail-icon">{icon}</span>
        ) : (
          <span className="runner-detail-icon">⚙️</span>
        )}
        <div>
          <div className="runner-detail-label">{node.label}</div>
          <div className="runner-detail-type">
            {node.type}
            {iter !== null && entry.iter === null && (
              <span className="runner-detail-iter"> · iteration {iter + 1}</span>
            )}
          </div>
        </div>
      </div>
      <button
        type="button"
        className="runner-detail-run"
        disabled={!canRunTo}
        title={canRunTo ? undefined : "Start a run with its tab kept to run single nodes"}
        onClick={() => onRunTo(node.id, entry.iter)}
      >
        <span className="material-symbols-outlined">play_arrow</span>
        {getRunToText(node.id, entry.iter)}
      </button>
      {shot && (
        <section>
          <div className="runner-section-title">Screenshot</div>
          <img
            className="runner-detail-shot"
            src={imageDataUrl(shot)}
            alt=""
            onClick={() => runnerStore.getState().openLightbox(imageDataUrl(shot))}
          />
        </section>
      )}
      {detail?.error && (
        <section>
          <div className="runner-section-title">Error</div>
          <div className="runner-detail-error">{detail.error}</div>
        </section>
      )}
      {params && (
        <section>
          <div className="runner-section-title runner-section-row">
            Input
            {Object.entries(params)
              .filter(([, v]) => paramNeedsView(v))
              .map(([k, v]) => (
                <ParamRow key={k} name={k} value={v as string} />
              ))}
          </div>
          <JsonBlock
            className="runner-detail-json"
            text={JSON.stringify(
              Object.fromEntries(Object.entries(params).map(([k, v]) => [k, shortenParam(v)])),
              null,
              2,
            )}
          />
        </section>
      )}
      {output && (
        <section>
          <div className="runner-section-title">Output</div>
          {images.map(([k, v]) => (
            <div key={k} className="runner-detail-outimg">
              <div className="runner-detail-outname">{k}</div>
              <img
                src={imageDataUrl(v as string)}
                alt={k}
                onClick={() => runnerStore.getState().openLightbox(imageDataUrl(v as string))}
              />
            </div>
          ))}
          {rest && Object.keys(rest).length > 0 && (
            <JsonBlock className="runner-detail-json" text={JSON.stringify(rest, null, 2)} />
          )}
        </section>
      )}
      {ended && <EndOutput />}
    </>
  );
}

/** The run's latest screenshot with its page address. */
export function BrowserTab() {
  const shot = useRunnerStore((s) => s.liveScreenshot);
  const url = useRunnerStore((s) => s.liveUrl);
  // The picture stays after the run has ended; only a running run's picture is live.
  const live = useRunnerStore((s) => s.running);
  if (!shot) {
    return (
      <div className="runner-browser-empty">
        <div className="runner-browser-emoji">🖥️</div>
        <div>Browser not started</div>
      </div>
    );
  }
  return (
    <div className="runner-browser">
      <div className="runner-browser-frame">
        <img src={imageDataUrl(shot)} alt="" />
        {live && (
          <span className="runner-live-badge">
            <span className="runner-live-dot" />
            LIVE
          </span>
        )}
      </div>
      {url && (
        <div className="runner-browser-url" title={url}>
          <LinkedText text={url} />
        </div>
      )}
    </div>
  );
}

const two = (n: number) => String(n).padStart(2, "0");
function clockText(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function logClass(type: string): string {
  if (type.includes("error")) return "is-error";
  if (type === "node_done" || type === "flow_done") return "is-done";
  if (type === "human_pause" || type === "login_required") return "is-attention";
  return "";
}

/** The run's event log, following its newest entry. */
export function LogTab() {
  const logs = useRunnerStore((s) => s.logs);
  useRunnerStore((s) => s.logsVersion); // the list changes in place
  const end = useRef<HTMLDivElement>(null);
  const newest = logs.length > 0 ? logs[logs.length - 1] : null;
  useEffect(() => {
    if (newest) end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [newest]);
  if (logs.length === 0) return <div className="runner-log-empty">No activity yet. Run a workflow to see events.</div>;
  return (
    <div className="runner-log">
      {logs.map((entry, i) => (
        <div key={`${entry.time}-${i}`} className="runner-log-row">
          <span className="runner-log-time">{clockText(entry.time)}</span>
          <span className={`runner-log-msg ${logClass(entry.type)}`}>{entry.message}</span>
        </div>
      ))}
      <div ref={end} />
    </div>
  );
}

function ApiSection({
  method,
  path,
  copy,
  description,
  children,
}: {
  method: "POST" | "GET";
  path: string;
  copy: string;
  description: string;
  children: string;
}) {
  return (
    <section className="api-section">
      <div className="api-section-head">
        <span className={`api-method api-method-${method.toLowerCase()}`}>{method}</span>
        <code className="api-path">{path}</code>
        <CopyButton
          text={copy}
          className="api-copy"
          copiedLabel="Copied"
          copiedMs={2000}
          icons={["content_copy", "check"]}
        />
      </div>
      <div className="api-desc">{description}</div>
      <pre className={`api-code${method === "GET" ? " is-wrapped" : ""}`}>{children}</pre>
    </section>
  );
}

/** How to run the open flow through the local HTTP API. */
export function ApiUsageTab({
  flowId,
  inputDefs,
  inputValues,
  profileId,
}: {
  flowId: string;
  inputDefs: readonly InputDef[];
  inputValues: Readonly<Record<string, unknown>>;
  profileId: string | null;
}) {
  const [base, setBase] = useState(DEFAULT_API_BASE);
  const usesBrowser = useRunnerStore((s) =>
    (s.flowJson?.nodes ?? []).some((n) => n.type === "browser_session" || n.type === "goto"),
  );
  useEffect(() => {
    let live = true;
    invoke<{ baseUrl?: string }>("get_rest_api_info")
      .then((info) => {
        if (live && info && typeof info.baseUrl === "string" && info.baseUrl) setBase(info.baseUrl);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  if (!flowId) {
    return (
      <div className="api-empty">
        <span className="material-symbols-outlined">api</span>
        <div>Select a workflow to see its API endpoint.</div>
      </div>
    );
  }
  const vars = sampleInputValues(inputDefs, inputValues);
  const fileInputs = inputDefs.filter(isFileInput);
  const post = postCommand(base, flowId, requestBody(profileId, vars));
  const getUrl = getAddress(base, flowId, profileId, vars);
  const first = fileInputs[0];
  const multi = first ? postCommand(base, flowId, requestBody(profileId, multiImageValues(inputDefs, vars))) : "";
  const upload = uploadCommand(base);

  return (
    <div className="api-tab">
      <div className="api-title">
        <span className="material-symbols-outlined">api</span>REST API
      </div>
      <div className="api-flow">
        Workflow <code>{flowId}</code>
      </div>
      {usesBrowser && (
        <div className="api-warning">
          <span className="material-symbols-outlined">warning</span>
          This workflow uses a browser. The API call will open a browser window on the server.
        </div>
      )}
      <ApiSection
        method="POST"
        path={`/run/${flowId}`}
        copy={post}
        description="Wait for completion, returns single JSON response."
      >
        {post}
      </ApiSection>
      {first && (
        <div className="api-note">
          Image inputs accept a public/remote image URL. Pass an array for multiple images, or upload a local file first
          (below).
        </div>
      )}
      {first && (
        <ApiSection
          method="POST"
          path={`/run/${flowId}`}
          copy={multi}
          description={`Multiple images — pass ${first.name} as a JSON array of URLs.`}
        >
          {multi}
        </ApiSection>
      )}
      {first && (
        <ApiSection
          method="POST"
          path="/upload"
          copy={upload}
          description={`Upload a local file → returns ${uploadAnswerSample(base)}. Put that url into vars.${first.name} (or a JSON array for several). The URL respects the Public URL setting, so it works remotely too.`}
        >
          {upload}
        </ApiSection>
      )}
      <ApiSection method="GET" path={`/run/${flowId}`} copy={getUrl} description="Simple GET with query params.">
        {getUrl}
      </ApiSection>
      {inputDefs.length > 0 && (
        <section className="api-inputs">
          <div className="api-inputs-title">Flow inputs (vars)</div>
          <table className="api-table">
            <thead>
              <tr>
                <th>name</th>
                <th>type</th>
                <th>required</th>
                <th>description</th>
              </tr>
            </thead>
            <tbody>
              {inputDefs.map((def) => (
                <tr key={def.name}>
                  <td>
                    <code>{def.name}</code>
                  </td>
                  <td>
                    <span className="api-type">{def.typeName}</span>
                  </td>
                  <td className={def.required ? "api-req-yes" : "api-req-no"}>{def.required ? "yes" : "no"}</td>
                  <td>
                    {def.description || "—"}
                    {isFileInput(def)
                      ? " — accepts an image URL, a JSON array of URLs, or upload via POST /upload"
                      : ""}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
    </div>
  );
}

export interface RunnerSidePanelProps {
  queue: readonly PositionedEntry[];
  onRunTo: RunTo;
  getRunToText: RunToText;
  open: boolean;
  onToggle: () => void;
  flowId?: string;
  inputDefs?: readonly InputDef[];
  inputValues?: Readonly<Record<string, unknown>>;
  profileId?: string | null;
}

const NO_DEFS: readonly InputDef[] = [];
const NO_VALUES: Readonly<Record<string, unknown>> = {};

/** The right-hand panel of the runner screen. */
export function RunnerSidePanel({
  queue,
  onRunTo,
  getRunToText,
  open,
  onToggle,
  flowId = "",
  inputDefs = NO_DEFS,
  inputValues = NO_VALUES,
  profileId = null,
}: RunnerSidePanelProps) {
  const [tab, setTab] = useState<Tab>("detail");
  const status = useRunnerStore((s) => s.status);
  const output = useRunnerStore((s) => s.flowOutput);
  useEffect(() => {
    if ((status === "done" || status === "error") && output !== null) setTab("output");
  }, [status, output]);
  const outputMarked = status === "done" && output !== null;

  return (
    <aside className={`runner-panel${open ? "" : " is-collapsed"}`}>
      <button
        type="button"
        className="runner-panel-toggle"
        title={open ? "Collapse panel" : "Expand panel"}
        onClick={onToggle}
      >
        <span className="material-symbols-outlined">{open ? "chevron_right" : "chevron_left"}</span>
      </button>
      {open && (
        <div className="runner-panel-main">
          <div className="runner-tabs" role="tablist">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                className={`runner-tab${tab === id ? " is-active" : ""}${id === "output" && outputMarked ? " has-output" : ""}`}
                onClick={() => setTab(id)}
              >
                {label}
                {/* the mark carries the success colour: the word keeps the look of a tab that is not shown */}
                {id === "output" && outputMarked && <span className="runner-tab-mark"> ·</span>}
              </button>
            ))}
          </div>
          <div className="runner-panel-body">
            {tab === "detail" && <DetailTab queue={queue} onRunTo={onRunTo} getRunToText={getRunToText} />}
            {tab === "browser" && <BrowserTab />}
            {tab === "output" && <OutputTab />}
            {tab === "log" && <LogTab />}
            {tab === "api" && (
              <ApiUsageTab flowId={flowId} inputDefs={inputDefs} inputValues={inputValues} profileId={profileId} />
            )}
          </div>
        </div>
      )}
    </aside>
  );
}
