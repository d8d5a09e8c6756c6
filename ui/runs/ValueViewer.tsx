// The value viewer of the run detail: history's value markers, plain values, links and long texts.
import { useState } from "react";
import { useT } from "../shell/i18n/locale";
import { openOutputLink } from "../runner/openLink";
import { valueTableRows, valueView, VALUE_TEXT_LIMIT } from "./valueView";

export function ValueLink({ url }: { url: string }) {
  const t = useT();
  return (
    <button type="button" className="vv-link" title={t("exec.link.open")} onClick={() => void openOutputLink(url)}>
      {url}
      <span className="material-symbols-outlined">open_in_new</span>
    </button>
  );
}

function LongText({ text }: { text: string }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <span className="vv-text">
      {open ? text : `${text.slice(0, VALUE_TEXT_LIMIT)}… `}
      <button type="button" className="vv-expand" onClick={() => setOpen(!open)}>
        {open ? t("vv.collapse") : t("vv.expand", { n: text.length })}
      </button>
    </span>
  );
}

const asJson = (v: unknown) => <pre className="vv-json">{JSON.stringify(v, null, 2)}</pre>;

export function ValueViewer({ value }: { value: unknown }) {
  const t = useT();
  const view = valueView(value);
  switch (view.kind) {
    case "binary":
      return (
        <span className="vv-marker">
          {t("vv.binary", { size: view.sizeKb === null ? "" : ` — ~${view.sizeKb}KB` })}
        </span>
      );
    case "cutList":
      return (
        <>
          {asJson(view.items)}
          <span className="vv-marker">{t("vv.listTruncated", { total: view.total, shown: view.items.length })}</span>
        </>
      );
    case "cutText":
      return (
        <>
          <span className="vv-text">{view.text}</span>
          <span className="vv-marker">{t("vv.truncated", { total: view.total })}</span>
        </>
      );
    case "null":
      return <span className="vv-null">—</span>;
    case "bool":
      return <span className="vv-bool">{view.value ? "true" : "false"}</span>;
    case "number":
      return <span className="vv-num">{String(view.value)}</span>;
    case "link":
      return <ValueLink url={view.url} />;
    case "text":
      return <span className="vv-text">{view.text}</span>;
    case "longText":
      return <LongText text={view.text} />;
    default:
      return asJson(view.value);
  }
}

export function ValueTable({ value, emptyLabel }: { value: unknown; emptyLabel?: string }) {
  const t = useT();
  const table = valueTableRows(value);
  if (table.empty) return <div className="vv-empty">{emptyLabel ?? t("vv.empty")}</div>;
  if (table.single) {
    return (
      <div className="vv-row-single">
        <ValueViewer value={table.rows[0][1]} />
      </div>
    );
  }
  return (
    <dl className="vv">
      {table.rows.map(([key, v]) => (
        <div className="vv-row" key={key}>
          <dt className="vv-key" title={key}>
            {key}
          </dt>
          <dd className="vv-val">
            <ValueViewer value={v} />
          </dd>
        </div>
      ))}
    </dl>
  );
}
