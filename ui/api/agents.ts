// Coding agents: their labels and the rule that tells a successful setup or removal.
import type { McpAgentResult } from "../shell/records";

export const CODING_AGENTS: Readonly<Record<string, string>> = {
  claude: "Claude Code",
  "claude-desktop": "Claude Desktop",
  codex: "Codex",
  gemini: "Gemini CLI",
  cursor: "Cursor",
  antigravity: "Antigravity",
};

export const agentLabel = (id: string) => CODING_AGENTS[id] ?? id;

export const AGENT_SAMPLE_PROMPT =
  "Liệt kê các node type mà zodedaz hỗ trợ, rồi cho tôi biết profile nào đang đăng nhập sẵn.";

/** Success needs `ok` and, when there is a first result, its `ok` too; else the error text to show. */
export function agentOutcome(
  answer: McpAgentResult | null | undefined,
  fallback: string,
): { ok: boolean; error: string } {
  const first = answer?.results?.[0];
  if (answer?.ok === true && (!first || first.ok === true)) return { ok: true, error: "" };
  return { ok: false, error: first?.error || answer?.error || fallback };
}
