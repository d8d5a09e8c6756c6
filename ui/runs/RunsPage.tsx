// The Runs screen: the run detail for the opened run, else the list.
import { useState } from "react";
import { RunDetail } from "./RunDetail";
import { RunList } from "./RunList";
import type { RerunRequest } from "./replay";
import "./runs.css";

export interface RunsPageProps {
  initialFlowId: string | null;
  initialRunId: string | null;
  onRerun: (request: RerunRequest) => void;
  onOpenFlow: (flowId: string) => void;
}

export function RunsPage({ initialFlowId, initialRunId, onRerun, onOpenFlow }: RunsPageProps) {
  const [openRunId, setOpenRunId] = useState<string | null>(initialRunId);
  if (openRunId !== null) {
    return <RunDetail runId={openRunId} onBack={() => setOpenRunId(null)} onRerun={onRerun} onOpenFlow={onOpenFlow} />;
  }
  return <RunList flowId={initialFlowId} onOpenRun={setOpenRunId} />;
}
