// The coding agents tab: the agent-connection switch, the agents found here and their setup.
import { useEffect, useState } from "react";
import { errorText } from "../shell/bridge";
import { agentCommands } from "../shell/commands";
import { CopyButton } from "../shell/CopyButton";
import type { McpAgentEntry } from "../shell/records";
import { AGENT_SAMPLE_PROMPT, agentLabel, agentOutcome } from "./agents";

const TOGGLE = "__toggle";
const UNKNOWN_ERROR = "Không rõ lỗi";

export function CopyBox({ text }: { text: string }) {
  return (
    <div className="agent-copy-box">
      <pre>{text}</pre>
      <CopyButton
        text={text}
        className="btn btn-secondary btn-sm agent-copy-btn"
        label="Copy"
        copiedLabel="Đã copy"
        copiedMs={1500}
      />
    </div>
  );
}

function AgentStatusDot({ on }: { on: boolean }) {
  return <span className="agent-status-dot" style={{ background: on ? "#16a34a" : "var(--border)" }} />;
}

export function AgentTable({
  agents,
  busy,
  onApply,
}: {
  agents: McpAgentEntry[];
  busy: string | null;
  onApply: (agent: string, registered: boolean) => void;
}) {
  return (
    <table className="table agent-table">
      <thead>
        <tr>
          <th>Agent</th>
          <th>Trạng thái</th>
          <th>Cắm bằng</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {agents.map((a) => (
          <tr key={a.name} data-agent={a.name}>
            <td>{agentLabel(a.name)}</td>
            <td>
              <AgentStatusDot on={a.registered} />
              {a.registered ? "Đã cài" : "Chưa cài"}
            </td>
            <td>{a.method ? <code>{a.method}</code> : "—"}</td>
            <td className="agent-action">
              <button
                type="button"
                className="btn btn-secondary btn-sm"
                disabled={busy !== null || !a.registrable}
                onClick={() => onApply(a.name, a.registered)}
              >
                {busy === a.name ? "Đang chạy…" : a.registered ? "Gỡ" : "Cài"}
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function AgentTrySection() {
  return (
    <div className="agent-try">
      <h3>Thử xem chạy chưa</h3>
      <ol>
        <li>Khởi động lại agent vừa cài — nó chỉ nạp tool lúc mở.</li>
        <li>Giữ Zodedaz đang chạy (app này).</li>
        <li>Dán prompt sau vào agent:</li>
      </ol>
      <CopyBox text={AGENT_SAMPLE_PROMPT} />
      <p className="muted">
        Agent trả về danh sách node và profile của bạn là đã thông. Nếu nó báo không có tool nào tên{" "}
        <code>zodedaz</code>, agent chưa được khởi động lại.
      </p>
    </div>
  );
}

function AgentCautionNote() {
  return (
    <div className="agent-caution">
      <strong>Trước khi chạy flow thật</strong>
      <ul>
        <li>Flow chạy trên trình duyệt và phiên đăng nhập thật của bạn. Agent sẽ hỏi dùng profile nào.</li>
        <li>Đọc kỹ flow trước khi cho chạy những việc không thể hoàn tác (xoá, gửi, thanh toán).</li>
      </ul>
    </div>
  );
}

export function AgentsTab() {
  const [enabled, setEnabled] = useState(false);
  const [agents, setAgents] = useState<McpAgentEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  async function load() {
    setError(null);
    try {
      const [on, status] = await Promise.all([agentCommands.getMcpEnabled(), agentCommands.mcpAgentStatus()]);
      setEnabled(on === true);
      setAgents((status?.agents ?? []).filter((a) => a.installed === true));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }

  useEffect(() => {
    void load();
  }, []);

  async function toggle() {
    setBusy(TOGGLE);
    setError(null);
    try {
      const on = (await agentCommands.setMcpEnabled(!enabled)) === true;
      setEnabled(on);
      setSuccess(on ? "Đã cho phép agent kết nối." : "Đã chặn. Agent đang mở sẽ báo lỗi ở lần gọi tiếp theo.");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  }

  async function apply(agent: string, registered: boolean) {
    setBusy(agent);
    setError(null);
    setSuccess(null);
    try {
      const answer = registered ? await agentCommands.mcpAgentRemove(agent) : await agentCommands.mcpAgentSetup(agent);
      const outcome = agentOutcome(answer, UNKNOWN_ERROR);
      if (!outcome.ok) {
        setError(outcome.error);
        return;
      }
      if (!registered) setSuccess(`Đã cắm vào ${agentLabel(agent)}. Khởi động lại agent đó để nó nạp tool mới.`);
      await load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  }

  return (
    <div className="settings-tab-body agents-tab">
      <div>
        <h2>Để AI tự viết workflow cho bạn</h2>
        <p className="muted">
          Cắm Zodedaz vào coding agent bạn đang dùng, rồi mô tả việc muốn tự động hoá bằng tiếng Việt. Agent tự đọc danh
          sách node, tự nhìn trang web đang mở để lấy selector thật, viết flow rồi chạy thử. Tiền LLM tính vào gói đăng
          ký agent của bạn.
        </p>
      </div>
      <div className="agent-switch-row">
        <span className="material-symbols-outlined" style={{ color: enabled ? "var(--accent)" : "var(--text-muted)" }}>
          {enabled ? "link" : "link_off"}
        </span>
        <div className="agent-switch-text">
          <strong>{enabled ? "Cho phép agent kết nối" : "Đang chặn agent kết nối"}</strong>
          <div className="small muted">Tắt thì agent không lấy được token của worker, mọi tool đều báo lỗi.</div>
        </div>
        <button
          type="button"
          className="btn btn-secondary btn-sm agent-toggle-btn"
          disabled={busy !== null || loading}
          onClick={() => void toggle()}
        >
          {busy === TOGGLE ? "Đang đổi…" : enabled ? "Tắt" : "Bật"}
        </button>
      </div>
      {error !== null ? (
        <div className="badge warn agent-message">{error}</div>
      ) : success !== null ? (
        <div className="agent-message agent-success">{success}</div>
      ) : null}
      <div className="agent-section">
        <h3>Agent trên máy này</h3>
        {loading ? (
          <p className="muted">Đang dò…</p>
        ) : agents.length === 0 ? (
          <p className="muted">
            Không tìm thấy coding agent nào. Cài Claude Code, Codex, Gemini CLI hoặc Cursor rồi bấm làm mới.
          </p>
        ) : (
          <AgentTable agents={agents} busy={busy} onApply={(a, r) => void apply(a, r)} />
        )}
        <button
          type="button"
          className="btn btn-secondary btn-sm agent-refresh-btn"
          disabled={busy !== null}
          onClick={() => void load()}
        >
          Làm mới
        </button>
      </div>
      {agents.some((a) => a.registered) && <AgentTrySection />}
      <AgentCautionNote />
    </div>
  );
}
