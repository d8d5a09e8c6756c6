import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { darkForSystemPreference } from "./scripts/dark-palette";
import { buildLicenseNotice } from "./scripts/license-notice";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// Files served at fixed paths, as they are: the head's theme script (a classic script, not bundled), the fonts, their
// licences and the licence notice.
const FIXED_ASSETS: Record<string, string> = {
  "first-theme.js": "shell/firstTheme.js",
  "fonts/plus-jakarta-sans-latin.woff2":
    "node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-wght-normal.woff2",
  "fonts/plus-jakarta-sans-latin-ext.woff2":
    "node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-latin-ext-wght-normal.woff2",
  "fonts/plus-jakarta-sans-cyrillic-ext.woff2":
    "node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-cyrillic-ext-wght-normal.woff2",
  "fonts/plus-jakarta-sans-vietnamese.woff2":
    "node_modules/@fontsource-variable/plus-jakarta-sans/files/plus-jakarta-sans-vietnamese-wght-normal.woff2",
  "fonts/material-symbols-outlined.woff2": "node_modules/@material-symbols/font-400/material-symbols-outlined.woff2",
  "fonts/OFL-Plus-Jakarta-Sans.txt": "node_modules/@fontsource-variable/plus-jakarta-sans/LICENSE",
  "fonts/LICENSE-Material-Symbols.txt": "node_modules/@material-symbols/font-400/LICENSE",
};

// The fixed-path files are gathered into a generated public folder, so the page's absolute /fonts/ URLs resolve.
const PUBLIC_DIR = here("./node_modules/.corvane-public");

function gatherPublicFiles(): void {
  rmSync(PUBLIC_DIR, { recursive: true, force: true });
  for (const [fileName, source] of Object.entries(FIXED_ASSETS)) {
    mkdirSync(dirname(join(PUBLIC_DIR, fileName)), { recursive: true });
    copyFileSync(here(`./${source}`), join(PUBLIC_DIR, fileName));
  }
  writeFileSync(join(PUBLIC_DIR, "THIRD-PARTY-LICENSES.txt"), buildLicenseNotice(here(".")));
}

function fixedAssets(): Plugin {
  return {
    name: "corvane-fixed-assets",
    config: () => {
      if (!process.env.VITEST) gatherPublicFiles();
    },
  };
}

// The front end's main chunk (and its style sheet) is imported by the small entry once the window has painted its
// first frame; the page asks for both at once beside the entry, so that wait costs no fetch.
function preloadMainChunk(): Plugin {
  return {
    name: "corvane-preload-main-chunk",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find(
          (c) => c.type === "chunk" && c.moduleIds.some((id) => id.endsWith("/shell/main.tsx")),
        );
        if (chunk?.type !== "chunk") return [];
        const styles = [...(chunk.viteMetadata?.importedCss ?? [])].map((file) => ({
          tag: "link",
          attrs: { rel: "preload", as: "style", href: `/${file}`, crossorigin: "" },
          injectTo: "head" as const,
        }));
        return [
          {
            tag: "link",
            attrs: { rel: "modulepreload", href: `/${chunk.fileName}`, crossorigin: "" },
            injectTo: "head",
          },
          ...styles,
        ];
      },
    },
  };
}

export default defineConfig({
  root: here("./assets"),
  base: "/",
  publicDir: PUBLIC_DIR,
  plugins: [react(), fixedAssets(), preloadMainChunk()],
  css: { postcss: { plugins: [darkForSystemPreference()] } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: here("./dist"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { input: here("./assets/index.html") },
  },
  test: {
    root: here("."),
    environment: "jsdom",
    globals: true,
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    // Whole screens drawn in jsdom take seconds on a loaded machine: limits only catch hangs.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    setupFiles: ["./test/setup.ts"],
  },
});
