// The run form of the detail view, its profile picker, and the input panel beside the live canvas.
import { useEffect, useState, type KeyboardEvent } from "react";
import { useT } from "../shell/i18n/locale";
import type { FlowInputDef } from "../shell/records";
import { commands } from "../shell/commands";
import { EngineLogo, Icon } from "./FlowParts";
import { MultiFileInput } from "./MultiFileInput";
import {
  engineLabel,
  inputWidget,
  mayRun,
  numberFromField,
  rememberProfileId,
  runHintKey,
  runKeyHint,
  showsTypeBadge,
  type InputValues,
  type RunFormState,
} from "./runFormRules";
import type { ProfileEntry } from "../shell/records";

function NumberField({ id, value, onChange }: { id: string; value: unknown; onChange: (n: number) => void }) {
  const shown = value === undefined || value === null || value === "" ? "" : String(value);
  // The field's text is kept while it still means the stored number: an emptied field stores 0 and stays empty.
  const [text, setText] = useState(shown);
  const [seenShown, setSeenShown] = useState(shown);
  if (seenShown !== shown) {
    setSeenShown(shown);
    if (numberFromField(text) !== numberFromField(shown)) setText(shown);
  }
  // A number field: its arrows and the arrow keys step the value; a decimal typed by hand is kept as typed.
  return (
    <input
      id={id}
      type="number"
      step="any"
      className="flow-picker-input"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(numberFromField(e.target.value));
      }}
    />
  );
}

export interface InputFieldProps {
  def: FlowInputDef;
  value: unknown;
  onChange: (value: unknown) => void;
  idPrefix: string;
  defaultOptionLabel: string;
  onTextKeyDown?: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
}

export function InputField({ def, value, onChange, idPrefix, defaultOptionLabel, onTextKeyDown }: InputFieldProps) {
  const id = idPrefix + def.name;
  const widget = inputWidget(def);
  let control;
  if (widget === "boolean") {
    control = (
      <label className="flow-picker-checkbox">
        <input id={id} type="checkbox" checked={!!value} onChange={(e) => onChange(e.target.checked)} />
        <span>{def.name}</span>
      </label>
    );
  } else if (widget === "number") {
    control = <NumberField id={id} value={value} onChange={onChange} />;
  } else if (widget === "files") {
    control = (
      <MultiFileInput
        name={def.name}
        idPrefix={idPrefix}
        kind={def.typeName === "file" ? "file" : "image"}
        value={typeof value === "string" ? value : value === undefined || value === null ? "" : String(value)}
        onChange={onChange}
      />
    );
  } else if (widget === "select") {
    const options = Array.isArray(def.options) ? def.options : [];
    const current = value === undefined || value === null ? "" : String(value);
    control = (
      <select
        id={id}
        className="flow-picker-input flow-picker-select"
        value={current}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">{defaultOptionLabel}</option>
        {/* a value outside the options is shown as itself until the user picks one */}
        {current !== "" && !options.includes(current) && <option value={current}>{current}</option>}
        {options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
    );
  } else {
    control = (
      <textarea
        id={id}
        rows={3}
        className="flow-picker-input flow-picker-textarea"
        value={value === undefined || value === null ? "" : typeof value === "string" ? value : JSON.stringify(value)}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onTextKeyDown}
      />
    );
  }
  return (
    <div className="fp-input-field">
      <label className="fp-input-label" htmlFor={id}>
        {def.name}
        {def.required && <span className="fp-required">*</span>}
        {showsTypeBadge(def) && <span className="flow-picker-type">{def.typeName}</span>}
      </label>
      {def.description && <div className="flow-picker-desc">{def.description}</div>}
      {control}
    </div>
  );
}

export interface ProfilePickerProps {
  profiles: readonly ProfileEntry[];
  selected: string | null;
  onChange: (id: string | null) => void;
  needsBrowser: boolean;
}

export function ProfilePicker({ profiles, selected, onChange, needsBrowser }: ProfilePickerProps) {
  const t = useT();
  if (profiles.length === 0) return <div className="fp-no-profiles">{t("wf.detail.noProfiles")}</div>;
  return (
    <div className="fp-profile-grid">
      {!needsBrowser && (
        <button
          type="button"
          className={`fp-profile-card${selected === null ? " fp-profile-card--selected" : ""}`}
          onClick={() => onChange(null)}
        >
          <span className="fp-profile-card-icon--none">
            <Icon name="globe" />
          </span>
          <span className="fp-profile-card-text">
            <span className="fp-profile-card-name">Không mở trình duyệt</span>
            <span className="fp-profile-card-engine">Headless / API only</span>
          </span>
          {selected === null && <Icon name="check" className="fp-profile-card-check" />}
        </button>
      )}
      {profiles.map((p) => (
        <button
          key={p.id}
          type="button"
          data-profile-id={p.id}
          className={`fp-profile-card${selected === p.id ? " fp-profile-card--selected" : ""}`}
          onClick={() => onChange(p.id)}
        >
          <EngineLogo browserType={p.browserType} size={26} />
          <span className="fp-profile-card-text">
            <span className="fp-profile-card-name">{p.name}</span>
            <span className="fp-profile-card-engine">{engineLabel(p.browserType)}</span>
          </span>
          {selected === p.id && <Icon name="check" className="fp-profile-card-check" />}
        </button>
      ))}
    </div>
  );
}

export type { RunFormState };

export interface RunFormProps {
  state: RunFormState;
  setState: (patch: Partial<RunFormState>) => void;
  profiles: readonly ProfileEntry[];
  inputDefs: readonly FlowInputDef[];
  needsBrowser: boolean;
  flowLoaded: boolean;
  onRun: () => void;
}

/** The detail view's form: profile, headless and keep-tab rows, inputs, and the run bar. */
export function RunForm({ state, setState, profiles, inputDefs, needsBrowser, flowLoaded, onRun }: RunFormProps) {
  const t = useT();
  const { profileId, headless, keepTab, pickerOpen, inputValues } = state;
  const selectedProfile = profiles.find((p) => p.id === profileId) ?? null;
  const canRun = mayRun(inputDefs, inputValues, needsBrowser, profileId);
  const run = () => {
    if (canRun && flowLoaded) onRun();
  };
  const onTextKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      run();
    }
  };
  const choose = (id: string | null) => {
    const patch: Partial<RunFormState> = { profileId: id, pickerOpen: false };
    if (id !== null) {
      rememberProfileId(id);
      const p = profiles.find((x) => x.id === id);
      if (p) patch.headless = p.headlessOverride ?? false;
    }
    setState(patch);
  };
  const showPicker = pickerOpen || (needsBrowser && !selectedProfile);
  return (
    <>
      <div className="fp-section">
        <div className="fp-section-label">
          {t("wf.detail.profile")}
          {needsBrowser && <span className="fp-required">*</span>}
        </div>
        {profiles.length === 0 ? (
          <div className="fp-no-profiles">{t("wf.detail.noProfiles")}</div>
        ) : showPicker ? (
          <ProfilePicker profiles={profiles} selected={profileId} onChange={choose} needsBrowser={needsBrowser} />
        ) : (
          <div className="fp-profile-summary">
            {selectedProfile ? (
              <>
                <EngineLogo browserType={selectedProfile.browserType} size={16} />
                <span className="fp-profile-summary-name">{selectedProfile.name}</span>
                <span className="fp-profile-summary-engine">{engineLabel(selectedProfile.browserType)}</span>
              </>
            ) : (
              <span className="fp-profile-summary-none">{t("wf.detail.noProfile")}</span>
            )}
            <button type="button" className="fp-profile-change" onClick={() => setState({ pickerOpen: true })}>
              {t("wf.detail.changeProfile")}
            </button>
          </div>
        )}
      </div>
      {needsBrowser && profileId !== null && (
        <div className="fp-section">
          <label className="fp-headless-row">
            <input
              type="checkbox"
              className="fp-checkbox"
              checked={headless}
              onChange={(e) => setState({ headless: e.target.checked })}
            />
            <Icon name="visibility_off" />
            <span>{t("wf.detail.headless")}</span>
          </label>
          <label className="fp-headless-row" title={t("wf.detail.keepTabHint")}>
            <input
              type="checkbox"
              className="fp-checkbox"
              checked={keepTab}
              onChange={(e) => setState({ keepTab: e.target.checked })}
            />
            <Icon name="tab" />
            <span>{t("wf.detail.keepTab")}</span>
          </label>
        </div>
      )}
      {inputDefs.length > 0 && (
        <div className="fp-section">
          <div className="fp-section-label">{t("wf.detail.inputs")}</div>
          {inputDefs.map((d) => (
            <InputField
              key={d.name}
              def={d}
              value={inputValues[d.name]}
              idPrefix="fp-input-"
              defaultOptionLabel={t("wf.detail.defaultOption")}
              onChange={(v) => setState({ inputValues: { ...state.inputValues, [d.name]: v } })}
              onTextKeyDown={onTextKeyDown}
            />
          ))}
        </div>
      )}
      <div className="fp-run-bar">
        <button type="button" className="fp-run-btn" disabled={!canRun} onClick={run}>
          <Icon name="play_arrow" />
          {t("wf.detail.run")}
          <span className="fp-run-kbd">
            {runKeyHint(typeof navigator === "undefined" ? "" : (navigator.platform ?? ""))}
          </span>
        </button>
        {!canRun && <span className="fp-run-hint">{t(runHintKey(needsBrowser, profileId))}</span>}
      </div>
    </>
  );
}

export interface RunInputPanelProps {
  open: boolean;
  flowId: string;
  inputDefs: readonly FlowInputDef[];
  inputValues: InputValues;
  profileId: string | null;
  headless: boolean;
  keepTab: boolean;
  flowNeedsBrowser: boolean;
  onClose: () => void;
  onInputChange: (name: string, value: unknown) => void;
  onProfileChange: (profileId: string, headless: boolean) => void;
  onHeadlessChange: (headless: boolean) => void;
  onKeepTabChange: (keepTab: boolean) => void;
  onRun: () => void;
}

/** The input panel on the left of the live canvas; it stays mounted while closed. */
export function RunInputPanel(props: RunInputPanelProps) {
  const { open, flowId, inputDefs, inputValues, profileId, headless, keepTab, flowNeedsBrowser } = props;
  const [profiles, setProfiles] = useState<ProfileEntry[]>([]);
  useEffect(() => {
    let alive = true;
    commands
      .listProfiles()
      .then((list) => alive && setProfiles(Array.isArray(list) ? list : []))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  const choose = (p: ProfileEntry) => {
    rememberProfileId(p.id);
    props.onProfileChange(p.id, typeof p.headlessOverride === "boolean" ? p.headlessOverride : headless);
  };
  const t = useT();
  const canRun = mayRun(inputDefs, inputValues, flowNeedsBrowser, profileId);
  return (
    <div className={`runner-left-panel${open ? "" : " hidden"}`} aria-hidden={!open}>
      <div className="runner-left-inner">
        <div className="runner-left-header">
          <Icon name="tune" />
          <span className="runner-left-title">{flowId}</span>
          <button type="button" className="runner-left-close" title="Close panel" onClick={props.onClose}>
            <Icon name="close" />
          </button>
        </div>
        {flowNeedsBrowser && (
          <div className="fp-section">
            <div className="fp-section-label">
              {"Browser Profile "}
              <span className="fp-required">*</span>
            </div>
            <div className="fp-profile-grid">
              {profiles.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  className={`fp-profile-card${profileId === p.id ? " fp-profile-card--selected" : ""}`}
                  onClick={() => choose(p)}
                >
                  <EngineLogo browserType={p.browserType} size={22} />
                  <span className="fp-profile-card-text">
                    <span className="fp-profile-card-name">{p.name}</span>
                    <span className="fp-profile-card-engine">{engineLabel(p.browserType)}</span>
                  </span>
                  {profileId === p.id && <Icon name="check" className="fp-profile-card-check" />}
                </button>
              ))}
            </div>
          </div>
        )}
        {flowNeedsBrowser && profileId !== null && (
          <div className="fp-section">
            <label className="fp-headless-row">
              <input
                type="checkbox"
                className="fp-checkbox"
                checked={headless}
                onChange={(e) => props.onHeadlessChange(e.target.checked)}
              />
              <Icon name="visibility_off" />
              <span>Run headless</span>
            </label>
            <label className="fp-headless-row" title={t("wf.detail.keepTabHint")}>
              <input
                type="checkbox"
                className="fp-checkbox"
                checked={keepTab}
                onChange={(e) => props.onKeepTabChange(e.target.checked)}
              />
              <Icon name="tab" />
              <span>{t("wf.detail.keepTab")}</span>
            </label>
          </div>
        )}
        {inputDefs.length > 0 && (
          <div className="fp-section">
            <div className="fp-section-label">Flow Inputs</div>
            {inputDefs.map((d) => (
              <InputField
                key={d.name}
                def={d}
                value={inputValues[d.name]}
                idPrefix="lip-"
                defaultOptionLabel={t("wf.detail.defaultOption")}
                onChange={(v) => props.onInputChange(d.name, v)}
              />
            ))}
          </div>
        )}
        <button type="button" className="runner-left-run-btn" disabled={!canRun} onClick={props.onRun}>
          <Icon name="play_arrow" />
          Run All
        </button>
      </div>
    </div>
  );
}
