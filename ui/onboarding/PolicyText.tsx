// The usage-policy text shown by the policy step and the re-consent dialog.
import { useT } from "../shell/i18n/locale";
import { renderInlineMarkup } from "./inlineMarkup";

export function PolicyText() {
  const t = useT();
  const p = (key: string) => <p>{renderInlineMarkup(t(key))}</p>;
  const li = (key: string) => <li key={key}>{renderInlineMarkup(t(key))}</li>;
  return (
    <div className="ob-consent-box">
      {p("ob.policy.intro")}
      {p("ob.policy.risk")}
      {p("ob.policy.doTitle")}
      <ul>{["ob.policy.do1", "ob.policy.do2"].map(li)}</ul>
      {p("ob.policy.dontTitle")}
      <ul>{[1, 2, 3, 4, 5].map((n) => li(`ob.policy.dont${n}`))}</ul>
      {p("ob.policy.telemetry")}
      {p("ob.policy.responsibility")}
    </div>
  );
}
