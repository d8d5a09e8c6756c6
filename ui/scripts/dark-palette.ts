import type { Plugin as CssPlugin } from "postcss";

// The dark palette is written once, under the attribute; the system preference gets a copy when no theme is chosen.
export const DARK_THEME_SELECTOR = ':root[data-theme="dark"]';
export const SYSTEM_DARK_SELECTOR = ':root:not([data-theme="light"])';

export function darkForSystemPreference(): CssPlugin {
  return {
    postcssPlugin: "corvane-dark-for-system",
    Once(root, { AtRule }) {
      root.walkRules(DARK_THEME_SELECTOR, (rule) => {
        const media = new AtRule({ name: "media", params: "(prefers-color-scheme: dark)" });
        media.append(rule.clone({ selector: SYSTEM_DARK_SELECTOR }));
        rule.after(media);
      });
    },
  };
}
