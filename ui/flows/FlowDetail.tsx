// A flow's detail view: header and run form on the left, the draggable diagram and recent runs on the right.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { applyNodeChanges, type NodeChange } from "@xyflow/react";
import { useT } from "../shell/i18n/locale";
import { useExecutionStream } from "../shell/executionStream";
import { buildCanvasLayout } from "../runner/canvasLayout";
import { toCanvasEdges, toCanvasNodes, type CanvasNode } from "../runner/canvasElements";
import { cachedLayeredLayout, type Point } from "../runner/layeredLayout";
import { placeElements } from "../runner/applyLayout";
import { clearSavedPositions, readSavedPositions, savePositions } from "../runner/savedPositions";
import { RunnerCanvasProvider } from "../runner/RunnerCanvas";
import { useRunnerStore } from "../runner/useRunnerStore";
import type { FlowJson } from "../runner/runnerStore";
import type { FlowSummary } from "../shell/records";
import { displayName } from "./catalogModel";
import { endsDrag, expandGroupMoves, groupMembers, withDragRules, type PositionChange } from "./diagramModel";
import { listExecutions, RECENT_RUNS_LIMIT, type ExecutionRecord } from "./flowsApi";
import { Icon } from "./FlowParts";
import { ExecutionRow } from "../runs/ExecutionRow";

const NO_SHOTS: ReadonlySet<string> = new Set();
const noRunTo = () => undefined;
const noRunToText = () => "";

export function DiagramPreview({
  flow,
  flowId,
  onDirty,
  resetCount,
}: {
  flow: FlowJson;
  flowId: string;
  onDirty: (dirty: boolean) => void;
  resetCount: number;
}) {
  const collapsedGroups = useRunnerStore((s) => s.collapsedGroups);
  const layout = useMemo(() => buildCanvasLayout(flow, false, collapsedGroups, NO_SHOTS), [flow, collapsedGroups]);
  const elements = useMemo(() => {
    const toggle = (id: string) => useRunnerStore.getState().toggleGroupCollapse(id);
    const nodes = toCanvasNodes(layout.positioned, noRunTo, noRunToText, null, null, layout.groupBoxes, toggle);
    const ids = new Set(nodes.map((n) => n.id));
    return { nodes, edges: toCanvasEdges(layout.edges, {}, ids) };
  }, [layout]);
  const layered = useMemo(() => cachedLayeredLayout(layout.positioned, layout.groupBoxes, layout.edges), [layout]);
  const members = useMemo(() => groupMembers(layout.groupBoxes), [layout]);
  const [nodes, setNodes] = useState<CanvasNode[]>([]);
  const nodesRef = useRef<CanvasNode[]>([]);
  nodesRef.current = nodes;
  const onDirtyRef = useRef(onDirty);
  onDirtyRef.current = onDirty;

  const placed = useMemo(() => {
    const saved = readSavedPositions(flowId);
    const out = placeElements(withDragRules(elements.nodes, layout.groupBoxes), elements.edges, layered, saved);
    return { ...out, arranged: Object.keys(saved).length > 0 };
    // a reset reads the saved positions again: resetCount is only that signal
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [elements, layered, flowId, resetCount, layout.groupBoxes]);
  useEffect(() => {
    setNodes(placed.nodes);
    onDirtyRef.current(placed.arranged);
  }, [placed]);

  const onNodesChange = useCallback(
    (changes: NodeChange<CanvasNode>[]) => {
      const current = new Map<string, Point>(nodesRef.current.map((n) => [n.id, n.position]));
      const positions = changes.filter((c): c is NodeChange<CanvasNode> & PositionChange => c.type === "position");
      const all = [
        ...changes.filter((c) => c.type !== "position"),
        ...expandGroupMoves(positions, current, members),
      ] as NodeChange<CanvasNode>[];
      const next = applyNodeChanges(all, nodesRef.current);
      nodesRef.current = next;
      setNodes(next);
      if (endsDrag(positions)) {
        const out: Record<string, Point> = {};
        for (const n of next) out[n.id] = { x: n.position.x, y: n.position.y };
        savePositions(flowId, out);
        onDirtyRef.current(true);
      }
    },
    [members, flowId],
  );
  return <RunnerCanvasProvider nodes={nodes} edges={placed.edges} preview draggable onNodesChange={onNodesChange} />;
}

function FlowRecentRuns({
  flowId,
  onOpenExecutions,
}: {
  flowId: string;
  onOpenExecutions: (flowId: string, runId?: string | null) => void;
}) {
  const t = useT();
  const [runs, setRuns] = useState<ExecutionRecord[]>([]);
  const [loaded, setLoaded] = useState(false);
  const latest = useRef(0);
  const list = useCallback(() => {
    const ticket = ++latest.current;
    listExecutions({ flowId, limit: RECENT_RUNS_LIMIT })
      .then(
        (r) => ticket === latest.current && setRuns(r),
        () => ticket === latest.current && setRuns([]),
      )
      .finally(() => ticket === latest.current && setLoaded(true));
  }, [flowId]);
  useEffect(() => {
    setLoaded(false);
    list();
  }, [list]);
  useExecutionStream((e) => {
    if (!e.flow_id || e.flow_id === flowId) list();
  });
  if (loaded && runs.length === 0) return null;
  return (
    <section className="exec-flow-section">
      <div className="exec-flow-head">
        <span className="exec-flow-title">{t("exec.recent.title")}</span>
        <button type="button" className="exec-link" onClick={() => onOpenExecutions(flowId)}>
          {t("dash.recent.viewAll")}
        </button>
      </div>
      <div className="exec-flow-list">
        {runs.map((r) => (
          <ExecutionRow key={r.run_id} run={r} onOpen={(runId) => onOpenExecutions(flowId, runId)} />
        ))}
      </div>
    </section>
  );
}

export interface FlowDetailProps {
  flow: FlowSummary;
  flowJson: FlowJson | null;
  needsBrowser: boolean;
  onBack: () => void;
  onOpenExecutions?: (flowId: string, runId?: string | null) => void;
  /** The run form. */
  children: ReactNode;
}

export function FlowDetail({ flow, flowJson, needsBrowser, onBack, onOpenExecutions, children }: FlowDetailProps) {
  const t = useT();
  const [dirty, setDirty] = useState(false);
  const [resetCount, setResetCount] = useState(0);
  const inputCount = Array.isArray(flow.inputs) ? flow.inputs.length : 0;
  const rearrange = () => {
    clearSavedPositions(flow.id);
    setDirty(false);
    setResetCount((c) => c + 1);
  };
  return (
    <div className="fp-split-root">
      <div className="fp-left">
        <div className="fp-form-inner">
          <div className="fp-form-header">
            <button type="button" className="runner-btn fp-back-btn" onClick={onBack}>
              <Icon name="arrow_back" />
              {t("wf.detail.back")}
            </button>
            <div className="fp-form-header-text">
              <div className="fp-flow-title">{displayName(flow)}</div>
              <div className="fp-flow-meta">
                {flow.id}
                {" · "}
                {inputCount > 0 ? t("wf.card.inputs", { count: inputCount }) : t("wf.card.noInputs")}
                {needsBrowser && ` · ${t("wf.detail.needsBrowser")}`}
              </div>
            </div>
          </div>
          {children}
        </div>
      </div>
      <div className="fp-right">
        <div className="fp-preview">
          <div className="fp-preview-header">
            <Icon name="account_tree" className="fp-preview-icon" />
            <span className="fp-preview-title">{t("wf.preview.title")}</span>
            <span className="fp-preview-gap" />
            {flowJson && dirty ? (
              <button type="button" className="runner-btn fp-preview-reset" onClick={rearrange}>
                <Icon name="restart_alt" />
                {t("wf.preview.resetLayout")}
              </button>
            ) : (
              <span className="fp-preview-hint">{t("wf.preview.dragHint")}</span>
            )}
          </div>
          {flowJson ? (
            <div className="fp-preview-canvas">
              <DiagramPreview
                key={flow.id}
                flow={flowJson}
                flowId={flow.id}
                onDirty={setDirty}
                resetCount={resetCount}
              />
            </div>
          ) : (
            <div className="fp-preview-placeholder">
              <Icon name="account_tree" />
              <span>{t("wf.preview.placeholder")}</span>
            </div>
          )}
        </div>
        {onOpenExecutions && <FlowRecentRuns flowId={flow.id} onOpenExecutions={onOpenExecutions} />}
      </div>
    </div>
  );
}
