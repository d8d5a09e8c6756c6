// The API screen: the HTTP API switch and address, its key, own domain and examples, and the AI API gateway.
import { useEffect, useState, type ReactNode } from "react";
import { errorText } from "../shell/bridge";
import { apiCommands } from "../shell/commands";
import { CopyButton } from "../shell/CopyButton";
import { useT } from "../shell/i18n/locale";
import type { AiModelEntry, ProfileEntry, RestApiInfo } from "../shell/records";
import { workerGet } from "../shell/workerClient";
import { WORKER_ROUTES } from "../shell/workerRoutes";
import {
  apiAddresses,
  apiBadge,
  docsUrlOf,
  listedTabs,
  messageClass,
  showsHostWarning,
  shownTab,
  usageExamples,
  type ApiTab,
} from "./apiModel";
import { AgentsTab } from "./AgentsTab";
import "../settings/settingsGroups.css";
import "./api.css";

export interface ApiPageProps {
  restApiInfo: RestApiInfo | null;
  loadRestApiInfo: () => Promise<void>;
  profiles: ProfileEntry[];
  onOpenFlow: (flowId: string) => void;
  agentTab?: ReactNode;
}

function Toggle({
  on,
  disabled,
  title,
  onClick,
}: {
  on: boolean;
  disabled: boolean;
  title: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={`toggle-switch ${on ? "on" : "off"}`}
      title={title}
      aria-label={title}
      aria-pressed={on}
      disabled={disabled}
      onClick={onClick}
    >
      <span className="toggle-knob" />
    </button>
  );
}

/** A copy button for a shown value; with no value yet, an idle button in its place. */
function CopyValue({ text }: { text: string }) {
  const t = useT();
  if (!text)
    return (
      <button type="button" className="btn btn-secondary btn-sm">
        {t("common.copy")}
      </button>
    );
  return (
    <CopyButton
      text={text}
      className="btn btn-secondary btn-sm"
      label={t("common.copy")}
      copiedLabel={t("common.copied")}
      copiedMs={1500}
    />
  );
}

export function ApiPage({ restApiInfo, loadRestApiInfo, profiles, onOpenFlow, agentTab }: ApiPageProps) {
  const t = useT();
  const [chosen, setChosen] = useState<ApiTab>("keys");
  const [aiEnabled, setAiEnabled] = useState(false);
  const [togglingApi, setTogglingApi] = useState(false);
  const [togglingAi, setTogglingAi] = useState(false);
  const [headerError, setHeaderError] = useState<string | null>(null);
  const apiOn = restApiInfo?.enabled === true;

  useEffect(() => {
    apiCommands.getAiApiEnabled().then(
      (v) => setAiEnabled(v === true),
      () => setAiEnabled(false),
    );
  }, []);

  async function switchApi(enabled: boolean) {
    setTogglingApi(true);
    setHeaderError(null);
    try {
      await apiCommands.setApiEnabled(enabled);
      await loadRestApiInfo();
    } catch (e) {
      setHeaderError(errorText(e));
    } finally {
      setTogglingApi(false);
    }
  }

  async function switchAi(enabled: boolean) {
    setTogglingAi(true);
    setHeaderError(null);
    try {
      await apiCommands.setAiApiEnabled(enabled);
      setAiEnabled(enabled);
    } catch (e) {
      setHeaderError(errorText(e));
    } finally {
      setTogglingAi(false);
    }
  }

  const badge = apiBadge(restApiInfo);
  const tab = shownTab(chosen, apiOn);
  const base = restApiInfo?.baseUrl ?? "";
  return (
    <div className="settings-vtabs api-page">
      <div className="settings-tab-body api-header">
        <div className="api-header-row">
          <span className={`material-symbols-outlined api-icon${apiOn ? " on" : ""}`}>api</span>
          <strong>{t(apiOn ? "api.on" : "api.off")}</strong>
          <Toggle
            on={apiOn}
            disabled={togglingApi}
            title={t(apiOn ? "api.toggleOff" : "api.toggleOn")}
            onClick={() => void switchApi(!apiOn)}
          />
          {togglingApi && <span className="muted small">{t("api.applying")}</span>}
          <span className={`${badge.className} api-badge`}>{t(badge.key)}</span>
        </div>
        {apiOn && base && restApiInfo && (
          <div className="api-header-row">
            <span className="muted api-base-url">{base}</span>
            <CopyButton
              text={base}
              className="btn btn-ghost btn-sm"
              label={t("common.copy")}
              copiedLabel={t("common.copied")}
              copiedMs={1500}
            />
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              title={t("api.docs")}
              onClick={() => void apiCommands.openUrl(docsUrlOf(restApiInfo)).catch(() => undefined)}
            >
              <span className="material-symbols-outlined">open_in_new</span>
              {t("api.docs")}
            </button>
          </div>
        )}
        {headerError !== null && <div className="api-header-error">{headerError}</div>}
      </div>
      {!apiOn && (
        <div className="api-explain">
          <p>{t("api.explain")}</p>
          <p>{t("api.explain.port", { port: restApiInfo?.port ?? 3890 })}</p>
        </div>
      )}
      <div className="settings-vtabs api-vtabs">
        <nav className="settings-vtabs-nav">
          {listedTabs(apiOn).map((x) => (
            <button
              key={x.id}
              type="button"
              data-tab={x.id}
              className={`settings-vtab-btn${tab === x.id ? " active" : ""}`}
              onClick={() => setChosen(x.id)}
            >
              <span className="material-symbols-outlined">{x.icon}</span>
              <span className="settings-vtab-label">{t(x.labelKey)}</span>
            </button>
          ))}
        </nav>
        <div className="settings-vtabs-content">
          {tab === "keys" ? (
            <ApiKeysTab
              restApiInfo={restApiInfo}
              loadRestApiInfo={loadRestApiInfo}
              profiles={profiles}
              aiEnabled={aiEnabled}
            />
          ) : tab === "models" ? (
            <AiApiTab
              enabled={aiEnabled}
              toggling={togglingAi}
              onToggle={(v) => void switchAi(v)}
              onOpenFlow={onOpenFlow}
              baseUrl={base}
            />
          ) : (
            (agentTab ?? <AgentsTab />)
          )}
        </div>
      </div>
    </div>
  );
}

export function ApiKeysTab({
  restApiInfo,
  loadRestApiInfo,
  profiles,
  aiEnabled,
}: {
  restApiInfo: RestApiInfo | null;
  loadRestApiInfo: () => Promise<void>;
  profiles: ProfileEntry[];
  aiEnabled: boolean;
}) {
  const t = useT();
  const key = restApiInfo?.apiKey ?? "";
  const { base, publicUrl, address } = apiAddresses(restApiInfo);
  const [keyShown, setKeyShown] = useState(false);
  const [domain, setDomain] = useState(restApiInfo?.publicUrl ?? "");
  const [saving, setSaving] = useState(false);
  const [profileId, setProfileId] = useState<string | null>(null);
  const [profileSaving, setProfileSaving] = useState(false);
  const [message, setMessage] = useState("");

  useEffect(() => setDomain(restApiInfo?.publicUrl ?? ""), [restApiInfo?.publicUrl]);
  useEffect(() => {
    apiCommands.getApiProfileId().then(
      (id) => setProfileId(id ?? null),
      () => setProfileId(null),
    );
  }, []);

  async function regenerate() {
    try {
      await apiCommands.regenerateApiKey();
      await loadRestApiInfo();
      setKeyShown(true);
    } catch (e) {
      setMessage(`Error: ${errorText(e)}`);
    }
  }

  async function saveDomain() {
    setSaving(true);
    setMessage("");
    try {
      await apiCommands.setPublicUrl(domain.trim() || null);
      await loadRestApiInfo();
      setMessage(t("api.domain.saved"));
    } catch (e) {
      setMessage(`Error: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  }

  async function removeDomain() {
    setDomain("");
    try {
      await apiCommands.setPublicUrl(null);
      await loadRestApiInfo();
    } catch {
      // The removal reports nothing.
    }
  }

  async function chooseProfile(value: string) {
    setProfileSaving(true);
    try {
      await apiCommands.setApiProfileId(value || null);
      setProfileId(value || null);
    } catch (e) {
      setMessage(`Error setting profile: ${errorText(e)}`);
    } finally {
      setProfileSaving(false);
    }
  }

  const examples = usageExamples(address, key, keyShown);
  return (
    <div className="settings-tab-body">
      <div className="settings-group">
        <div className="settings-group-label">{t("api.key.label")}</div>
        <div className="api-row">
          <input className="input api-mono api-key-value" type={keyShown ? "text" : "password"} readOnly value={key} />
          <button
            type="button"
            className="btn btn-secondary btn-sm api-key-toggle"
            onClick={() => setKeyShown((v) => !v)}
          >
            {t(keyShown ? "api.key.hide" : "api.key.show")}
          </button>
          <CopyValue text={key} />
          <button
            type="button"
            className="btn btn-secondary btn-sm api-key-regenerate"
            onClick={() => void regenerate()}
          >
            {t("api.key.regenerate")}
          </button>
        </div>
        {showsHostWarning(restApiInfo?.host) && (
          <div className="api-host-warn">{t("api.key.hostWarn", { host: restApiInfo?.host })}</div>
        )}
      </div>
      <div className="settings-group">
        <div className="settings-group-label">{t("api.address.label")}</div>
        <div className="muted small">{t(publicUrl ? "api.address.hintPublic" : "api.address.hintLocal")}</div>
        <div className="api-row">
          <input className="input api-address-value" readOnly value={address} />
          <CopyValue text={address} />
        </div>
        {publicUrl && base && (
          <div className="tiny api-local-line">
            {t("api.address.local")}: <span className="api-mono">{base}</span>
          </div>
        )}
      </div>
      {aiEnabled && (
        <div className="settings-group">
          <div className="settings-group-label">{t("api.profile.label")}</div>
          <div className="muted small">{t("api.profile.hint")}</div>
          <select
            className="input api-profile-select"
            value={profileId ?? ""}
            disabled={profileSaving}
            onChange={(e) => void chooseProfile(e.target.value)}
          >
            <option value="">{t("api.profile.default")}</option>
            {profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </div>
      )}
      <div className="settings-group">
        <div className="settings-group-label">{t("api.domain.label")}</div>
        <div className="muted small">{t("api.domain.hint", { local: base || "localhost:3890" })}</div>
        <div className="api-row">
          <input
            className="input api-mono api-domain-input"
            placeholder={t("api.domain.placeholder")}
            value={domain}
            onChange={(e) => setDomain(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !saving) void saveDomain();
            }}
          />
          <button
            type="button"
            className="btn btn-secondary btn-sm api-domain-save"
            disabled={saving}
            onClick={() => void saveDomain()}
          >
            {t(saving ? "common.saving" : "common.save")}
          </button>
          {domain !== "" && (
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => void removeDomain()}>
              {t("api.domain.remove")}
            </button>
          )}
        </div>
        {message && <div className={`tiny api-save-msg ${messageClass(message)}`}>{message}</div>}
      </div>
      {aiEnabled && (
        <div className="settings-group">
          <div className="settings-group-label">{t("api.examples")}</div>
          <div className="small">cURL:</div>
          <pre className="api-code api-example-curl">{examples.curl}</pre>
          <div className="small">Python (openai SDK):</div>
          <pre className="api-code api-example-python">{examples.python}</pre>
        </div>
      )}
    </div>
  );
}

export function AiApiTab({
  enabled,
  toggling,
  onToggle,
  onOpenFlow,
  baseUrl,
}: {
  enabled: boolean;
  toggling: boolean;
  onToggle: (enabled: boolean) => void;
  onOpenFlow: (flowId: string) => void;
  baseUrl: string;
}) {
  const [models, setModels] = useState<AiModelEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    if (!enabled) {
      setLoading(false);
      return;
    }
    let live = true;
    setLoading(true);
    setError(null);
    workerGet<{ data?: AiModelEntry[] }>(WORKER_ROUTES.models)
      .then((a) => live && setModels(Array.isArray(a?.data) ? a.data : []))
      .catch((e) => live && setError((e instanceof Error ? e.message : errorText(e)) || "Không tải được model list"))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [enabled, reload]);

  const v1 = baseUrl ? `${baseUrl}/v1` : "";
  const modelId = models[0]?.id ?? "gpt-4o";
  const sample = [
    "from openai import OpenAI",
    `client = OpenAI(base_url="${v1 || "http://127.0.0.1:3890/v1"}", api_key="<API key ở tab API Keys>")`,
    `r = client.chat.completions.create(model="${modelId}", messages=[{"role": "user", "content": "Xin chào"}])`,
    "print(r.choices[0].message.content)",
  ].join("\n");
  return (
    <div className="settings-tab-body">
      <div className="settings-group">
        <div className="api-header-row">
          <span className="material-symbols-outlined" style={{ color: enabled ? "#7c3aed" : "var(--text-muted)" }}>
            smart_toy
          </span>
          <strong>AI API {enabled ? "— BẬT" : "— TẮT"}</strong>
          <Toggle
            on={enabled}
            disabled={toggling}
            title={enabled ? "Tắt AI API" : "Bật AI API"}
            onClick={() => onToggle(!enabled)}
          />
          {toggling && <span className="muted small">Đang áp dụng…</span>}
          <span className={enabled ? "badge ok" : "badge"}>{enabled ? "/v1/* đang mở" : "/v1/* khoá (403)"}</span>
        </div>
        {enabled ? (
          <div className="muted small">
            Cho phép gọi ChatGPT/Gemini bạn đang đăng nhập qua /v1/* (OpenAI-compatible). Chọn profile ở tab API Keys.
          </div>
        ) : (
          <div className="small" style={{ color: "#b45309" }}>
            ⚠️ Riêng biệt với API Server. Bật để mở /v1/* — caller có key sẽ điều khiển tài khoản AI bạn đang đăng nhập.
            Mặc định TẮT cho an toàn.
          </div>
        )}
      </div>
      {enabled && (
        <>
          <div className="settings-group">
            <div className="api-header-row">
              <div className="settings-group-label">Models khả dụng</div>
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                disabled={loading}
                onClick={() => setReload((n) => n + 1)}
              >
                {loading ? "Đang tải…" : "Làm mới"}
              </button>
            </div>
            {error !== null && <div className="tiny api-models-error">{error}</div>}
            {!loading && models.length === 0 && error === null ? (
              <div className="muted small">
                Chưa có model. Bật API và tạo flow có block API (skill corvane-designer).
              </div>
            ) : models.length > 0 ? (
              <table className="profiles-table api-models-table">
                <thead>
                  <tr>
                    <th>Model ID</th>
                    <th>Surface</th>
                    <th>Flow</th>
                  </tr>
                </thead>
                <tbody>
                  {models.map((m) => (
                    <tr key={m.id}>
                      <td className="api-mono">{m.id}</td>
                      <td>
                        {m.surface ? (
                          <span className={m.surface === "chat" ? "badge ok" : "badge"}>{m.surface}</span>
                        ) : (
                          "—"
                        )}
                      </td>
                      <td>
                        {m.zodedaz_flow ? (
                          <button
                            type="button"
                            className="btn btn-ghost btn-sm"
                            title="Mở flow trong Runner"
                            onClick={() => onOpenFlow(m.zodedaz_flow!)}
                          >
                            {m.zodedaz_flow}
                          </button>
                        ) : (
                          "—"
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            ) : null}
          </div>
          <div className="settings-group">
            <div className="settings-group-label">Kết nối (OpenAI-compatible)</div>
            <div className="small">Base URL</div>
            <div className="api-row">
              <span className="api-mono">{v1 || "—"}</span>
              {v1 && (
                <CopyButton
                  text={v1}
                  className="btn btn-ghost btn-sm"
                  label="Copy"
                  copiedLabel="Đã copy"
                  copiedMs={1500}
                />
              )}
            </div>
            <ol className="small api-hints">
              <li>Copy Base URL ở trên vào ô base_url (hoặc "API endpoint") của client.</li>
              <li>api_key là key ở tab API Keys.</li>
              <li>Chọn một Model ID trong bảng, ví dụ {modelId}.</li>
            </ol>
            <div className="muted small">
              Chỉ dán tới “…/v1”: client tự thêm “/chat/completions”, đừng thêm đường dẫn nào nữa.
            </div>
            <pre className="api-code">{sample}</pre>
            <CopyButton
              text={sample}
              className="btn btn-ghost btn-sm"
              label="Copy"
              copiedLabel="Đã copy"
              copiedMs={1500}
            />
          </div>
          <div className="muted small">
            Thêm model = tạo flow mới có block API (skill corvane-designer). Mỗi flow expose một model ID cho OpenAI
            client gọi.
          </div>
        </>
      )}
    </div>
  );
}
