// Step 6: connect a coding agent found on this machine and wait for its first call.
import { useCallback, useEffect, useRef, useState } from "react";
import { agentLabel, agentOutcome } from "../api/agents";
import { errorText, invoke } from "../shell/bridge";
import { agentCommands } from "../shell/commands";
import { useT } from "../shell/i18n/locale";
import type { McpAgentEntry } from "../shell/records";
import { useOnboardingStore } from "./onboardingStore";
import { ErrorWithFeedback, Icon, OnboardingStepFooter, StepTitle } from "./wizardParts";

export const AGENT_POLL_MS = 2_000;

const INSTALL_HINTS = [
  ["Claude Code — ", "npm i -g @anthropic-ai/claude-code"],
  ["Codex — ", "npm i -g @openai/codex"],
  ["Gemini CLI — ", "npm i -g @google/gemini-cli"],
  ["Cursor — ", "https://cursor.com"],
] as const;

async function lastSeenAt(): Promise<number> {
  try {
    const seen = await invoke<{ at?: unknown }>("mcp_agent_last_seen");
    return typeof seen?.at === "number" ? seen.at : 0;
  } catch {
    return 0;
  }
}

export function OnboardingAgentStep() {
  const t = useT();
  const [agents, setAgents] = useState<McpAgentEntry[]>([]);
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [detecting, setDetecting] = useState(true);
  const [connecting, setConnecting] = useState<string | null>(null);
  const [waitingFrom, setWaitingFrom] = useState<number | null>(null);
  const [verified, setVerified] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const load = useCallback(async () => {
    try {
      const [on, status] = await Promise.all([agentCommands.getMcpEnabled(), agentCommands.mcpAgentStatus()]);
      if (!live.current) return;
      setEnabled(on === true);
      setAgents((status?.agents ?? []).filter((a) => a.installed));
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setDetecting(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  // Waiting for the agent's first call: a look every 2 s, without end, while the step is shown.
  useEffect(() => {
    if (waitingFrom === null || verified) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout>;
    const look = async () => {
      const at = await lastSeenAt();
      if (stopped) return;
      if (at > waitingFrom) setVerified(true);
      else timer = setTimeout(() => void look(), AGENT_POLL_MS);
    };
    timer = setTimeout(() => void look(), AGENT_POLL_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [waitingFrom, verified]);

  async function connect(agent: string) {
    setError(null);
    setConnecting(agent);
    try {
      // Agent connections go on with the user's own click, never just by showing the step.
      if (enabled !== true) {
        const on = await agentCommands.setMcpEnabled(true);
        if (live.current) setEnabled(on === true);
      }
      const outcome = agentOutcome(await agentCommands.mcpAgentSetup(agent), t("ob.step6agent.errorUnknown"));
      if (!outcome.ok) {
        if (live.current) setError(outcome.error);
        return;
      }
      const baseline = await lastSeenAt();
      if (!live.current) return;
      setVerified(false);
      setWaitingFrom(baseline);
      await load();
    } catch (e) {
      if (live.current) setError(errorText(e) || t("ob.step6agent.errorUnknown"));
    } finally {
      if (live.current) setConnecting(null);
    }
  }

  const anyRegistered = agents.some((a) => a.registered);
  const store = useOnboardingStore.getState();
  return (
    <>
      <StepTitle title={t("ob.step6agent.title")} subtitle={t("ob.step6agent.subtitle")} />
      {detecting ? (
        <p className="ob-muted">{t("ob.step6agent.detecting")}</p>
      ) : agents.length === 0 ? (
        <div className="ob-engine-solo ob-agents-none">
          <p>{t("ob.step6agent.noneFound")}</p>
          <ul>
            {INSTALL_HINTS.map(([label, how]) => (
              <li key={label}>
                {label}
                <code>{how}</code>
              </li>
            ))}
          </ul>
          <p className="ob-muted">{t("ob.step6agent.installThenReturn")}</p>
        </div>
      ) : (
        <div className="ob-agent-list">
          {agents.map((a) => (
            <div key={a.name} className="ob-agent-row" data-agent={a.name}>
              <strong>{agentLabel(a.name)}</strong>
              {a.registered ? (
                <span className="chip chip-ok">{t("ob.step6agent.connected")}</span>
              ) : (
                <button
                  type="button"
                  className="btn btn-secondary btn-sm ob-agent-connect"
                  disabled={connecting !== null}
                  onClick={() => void connect(a.name)}
                >
                  {connecting === a.name ? t("ob.step6agent.connecting") : t("ob.step6agent.connect")}
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      {anyRegistered && !verified && (
        <div className="ob-info-box ob-agent-verify">
          <span>{t("ob.step6agent.verifyHow")}</span>
          <code className="ob-agent-prompt">{t("ob.step6agent.samplePrompt")}</code>
          <span className="ob-muted">
            {waitingFrom !== null ? t("ob.step6agent.waiting") : t("ob.step6agent.restartNote")}
          </span>
        </div>
      )}
      {verified && (
        <div className="ob-status-row is-ready ob-agent-verified">
          <Icon name="check_circle" />
          <span>{t("ob.step6agent.verified")}</span>
        </div>
      )}
      <ErrorWithFeedback message={error} />
      <OnboardingStepFooter
        onBack={store.back}
        onSkip={store.skip}
        skipLabel={t("ob.step6agent.later")}
        rightLabel={t("ob.next")}
        onRight={store.next}
      />
    </>
  );
}
