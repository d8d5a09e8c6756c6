// @vitest-environment node
import { readFileSync } from "node:fs";
import postcss from "postcss";
import { expect, test } from "vitest";
import { darkForSystemPreference, DARK_THEME_SELECTOR, SYSTEM_DARK_SELECTOR } from "./dark-palette";

test("the built tokens give the system preference the same dark values as the attribute", async () => {
  const source = readFileSync(new URL("../shell/styles/tokens.css", import.meta.url), "utf8");
  const out = await postcss([darkForSystemPreference()]).process(source, { from: undefined });
  const declarations = (selector: string) => {
    const found: string[] = [];
    out.root.walkRules(selector, (rule) => rule.walkDecls((d) => void found.push(`${d.prop}:${d.value}`)));
    return found;
  };
  const media: string[] = [];
  out.root.walkAtRules("media", (m) => void media.push(m.params));
  expect(media).toEqual(["(prefers-color-scheme: dark)"]);
  expect(declarations(DARK_THEME_SELECTOR).length).toBeGreaterThan(40);
  expect(declarations(SYSTEM_DARK_SELECTOR)).toEqual(declarations(DARK_THEME_SELECTOR));
});
