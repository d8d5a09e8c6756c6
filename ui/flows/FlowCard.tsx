// One card of the catalogue's gallery: cover, actions, title, description, update badge, inputs and tags.
import { convertFileSrc } from "../shell/bridge";
import { useT } from "../shell/i18n/locale";
import { useShellStore } from "../shell/shellState";
import type { FlowSummary } from "../shell/records";
import { displayName, tagChipStyle, tagsOf, type StoreInstallStatus } from "./catalogModel";
import { inputsOf } from "./catalogStore";
import { resolveCoverSrc } from "./flowMeta";
import { Icon } from "./FlowParts";

interface FlowCardProps {
  flow: FlowSummary;
  storeStatus: StoreInstallStatus;
  onOpen: () => void;
  onDuplicate: () => void;
  onEdit: () => void;
  onExport: () => void;
  onDelete: () => void;
}

export function FlowCard({ flow, storeStatus, onOpen, onDuplicate, onEdit, onExport, onDelete }: FlowCardProps) {
  const t = useT();
  const name = displayName(flow);
  const apiBaseUrl = useShellStore((s) => s.restApiInfo?.baseUrl);
  const cover = resolveCoverSrc(flow.coverImage, flow.coverVersion, convertFileSrc, apiBaseUrl);
  const inputs = inputsOf(flow).length;
  const actions: Array<[string, string, () => void, string]> = [
    ["content_copy", t("wf.card.duplicate"), onDuplicate, ""],
    ["edit", t("wf.card.editInfo"), onEdit, ""],
    ["file_download", t("wf.card.export"), onExport, ""],
    ["delete", t("wf.card.delete"), onDelete, " danger"],
  ];
  return (
    <div className="fp-gallery-card" data-flow-id={flow.id}>
      <button type="button" className={`fp-gallery-cover${cover ? "" : " is-blank"}`} onClick={onOpen} tabIndex={-1}>
        {cover ? (
          <img src={cover} alt="" />
        ) : (
          <span className="fp-gallery-initial">{name.replace(/^_+/, "").charAt(0).toUpperCase()}</span>
        )}
      </button>
      <div className="fp-card-actions">
        {actions.map(([icon, label, act, extra]) => (
          <button
            key={icon}
            type="button"
            className={`fp-card-act${extra}`}
            title={label}
            aria-label={label}
            onClick={(e) => (e.stopPropagation(), act())}
          >
            <Icon name={icon} />
          </button>
        ))}
      </div>
      <button type="button" className="fp-gallery-body" onClick={onOpen}>
        <span className="fp-gallery-title">{name}</span>
        {flow.title && flow.title !== flow.id && <span className="fp-gallery-id">{flow.id}</span>}
        {flow.description && <span className="fp-gallery-desc">{flow.description}</span>}
        {storeStatus === "outdated" && (
          <span className="fp-store-update-badge">
            <Icon name="update" />
            {t("store.status.outdated")}
          </span>
        )}
        <span className="fp-gallery-footer">
          <span className="fp-gallery-inputs">
            {inputs > 0 ? t("wf.card.inputs", { count: inputs }) : t("wf.card.noInputs")}
          </span>
          <span className="fp-gallery-tags">
            {tagsOf(flow)
              .slice(0, 3)
              .map((tag) => (
                <span key={tag} className="fp-gallery-tag" style={tagChipStyle(tag)}>
                  {tag}
                </span>
              ))}
          </span>
        </span>
      </button>
    </div>
  );
}
