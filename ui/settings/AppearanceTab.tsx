import { LANGUAGE_OPTIONS, useLocaleStore, useT } from "../shell/i18n/locale";
import { THEME_OPTIONS, useThemeStore } from "../shell/theme";

/** Language and theme choice; both apply at once and are remembered by their stores. */
export function AppearanceTab() {
  const t = useT();
  const locale = useLocaleStore((s) => s.locale);
  const setLocale = useLocaleStore((s) => s.setLocale);
  const mode = useThemeStore((s) => s.mode);
  const setMode = useThemeStore((s) => s.setMode);
  return (
    <div className="settings-tab-body">
      <div className="settings-group">
        <div className="settings-group-label">{t("settings.language.label")}</div>
        <p className="settings-hint">{t("settings.language.hint")}</p>
        <div className="lang-picker">
          {LANGUAGE_OPTIONS.map((o) => (
            <button
              key={o.locale}
              type="button"
              className={`lang-option${o.locale === locale ? " active" : ""}`}
              aria-pressed={o.locale === locale}
              data-locale={o.locale}
              onClick={() => setLocale(o.locale)}
            >
              <span className="lang-flag">{o.flag}</span>
              <span className="lang-option-label">{t(o.labelKey)}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="settings-group">
        <div className="settings-group-label">{t("settings.theme.label")}</div>
        <p className="settings-hint">{t("settings.theme.hint")}</p>
        <div className="theme-picker">
          {THEME_OPTIONS.map((o) => (
            <button
              key={o.mode}
              type="button"
              className={`theme-option${o.mode === mode ? " active" : ""}`}
              aria-pressed={o.mode === mode}
              data-mode={o.mode}
              onClick={() => setMode(o.mode)}
            >
              <span className={`theme-swatch theme-swatch-${o.mode}`}>
                <span className="theme-swatch-bar" />
                <span className="theme-swatch-dot" />
              </span>
              <span className="theme-option-label">
                <span className="material-symbols-outlined">{o.icon}</span>
                {t(o.labelKey)}
              </span>
              <span className="theme-option-hint">{t(o.hintKey)}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
