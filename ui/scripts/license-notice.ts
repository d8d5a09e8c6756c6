// Builds the bilingual licence notice shipped as /THIRD-PARTY-LICENSES.txt.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

interface Component {
  name: string;
  version: string;
  license: string;
  group: string;
  text: string;
}

const RULE = "=".repeat(78);
const DASH = "-".repeat(78);

// Debian packages the native program links against: name, package whose copyright file holds the text, licence.
const NATIVE: Array<[string, string, string]> = [
  ["gtk+3.0", "libgtk-3-0", "LGPL-2.1-or-later"],
  ["webkit2gtk-4.1", "libwebkit2gtk-4.1-0", "LGPL-2.1-or-later AND BSD-2-Clause"],
  ["glib2.0", "libglib2.0-0", "LGPL-2.1-or-later"],
  ["libayatana-appindicator3", "libayatana-appindicator3-1", "LGPL-3.0 OR LGPL-2.1"],
  ["libnotify", "libnotify4", "LGPL-2.1-or-later"],
  ["libsecret", "libsecret-1-0", "LGPL-2.1-or-later"],
  ["brotli", "libbrotli1", "MIT"],
  ["libsodium", "libsodium23", "ISC"],
  ["openssl", "libssl3", "Apache-2.0"],
  ["curl", "libcurl4", "curl"],
  ["nlohmann-json3", "nlohmann-json3-dev", "MIT"],
  ["cpp-httplib", "libcpp-httplib-dev", "MIT"],
  ["fmt", "libfmt9", "MIT"],
];

function debianVersion(pkg: string): string {
  try {
    return execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8" }).trim() || "-";
  } catch {
    return "-";
  }
}

function readLicenseText(dir: string): string {
  if (!existsSync(dir)) return "";
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying|notice)(\.|$)/i.test(f));
  return file ? readFileSync(join(dir, file), "utf8").trim() : "";
}

function frontEndComponents(root: string): Component[] {
  const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));
  const out: Component[] = [];
  for (const [path, entry] of Object.entries<Record<string, unknown>>(lock.packages ?? {})) {
    if (!path || entry.dev) continue;
    const dir = join(root, path);
    const name = path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
    let license = typeof entry.license === "string" ? entry.license : "";
    if (!license && existsSync(join(dir, "package.json"))) {
      const pkg = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
      license = typeof pkg.license === "string" ? pkg.license : "UNKNOWN";
    }
    out.push({
      name,
      version: String(entry.version ?? "-"),
      license: license || "UNKNOWN",
      group: "frontend",
      text: readLicenseText(dir) || `(${license})`,
    });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

function nativeComponents(): Component[] {
  return NATIVE.map(([name, pkg, license]) => {
    const copyright = `/usr/share/doc/${pkg}/copyright`;
    const text = existsSync(copyright) ? readFileSync(copyright, "utf8").trim() : `(${license})`;
    return { name, version: debianVersion(pkg), license, group: "native", text };
  });
}

function fontComponents(root: string): Component[] {
  const jakarta = join(root, "node_modules/@fontsource-variable/plus-jakarta-sans");
  const symbols = join(root, "node_modules/@material-symbols/font-400");
  const version = (dir: string) => JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).version as string;
  return [
    {
      name: "Plus Jakarta Sans",
      version: version(jakarta),
      license: "OFL-1.1",
      group: "fonts",
      text: readLicenseText(jakarta),
    },
    {
      name: "Material Symbols Outlined",
      version: version(symbols),
      license: "Apache-2.0",
      group: "fonts",
      text: readLicenseText(symbols),
    },
  ];
}

export function buildLicenseNotice(root: string): string {
  const groups: Array<[string, string, Component[]]> = [
    ["worker", "Worker (marlix-worker, stand-in: Python standard library only)", []],
    ["mcp", "MCP tool (zodedaz-mcp, stand-in: Python standard library only)", []],
    ["frontend", "Front end (npm)", frontEndComponents(root)],
    ["native", "Native program (Debian packages)", nativeComponents()],
    ["fonts", "Fonts", fontComponents(root)],
  ];
  const all = groups.flatMap(([, , list]) => list);
  const byText = new Map<string, Component[]>();
  for (const c of all) byText.set(c.text, [...(byText.get(c.text) ?? []), c]);
  const blocks = [...byText.entries()];
  const nameWidth = Math.max(...all.map((c) => c.name.length)) + 2;
  const versionWidth = Math.max(...all.map((c) => c.version.length)) + 2;

  const lines: string[] = [];
  lines.push("GIẤY PHÉP THÀNH PHẦN BÊN THỨ BA / THIRD-PARTY LICENSES — Zodedaz", RULE, "");
  lines.push(`Zodedaz sử dụng ${all.length} thành phần mã nguồn mở được liệt kê dưới đây cùng giấy phép của chúng.`);
  lines.push("Tệp này được tạo tự động khi build — không chỉnh sửa bằng tay.", "");
  lines.push(`Zodedaz uses the ${all.length} open-source components listed below, with their licenses.`);
  lines.push("This file is generated at build time — do not edit it by hand.", "");
  lines.push(RULE, "PHẦN 1 — MỤC LỤC THÀNH PHẦN / COMPONENT INDEX", RULE, "");
  for (const [, title, list] of groups) {
    lines.push(`### ${title} (${list.length})`);
    for (const c of list) lines.push(`    ${c.name.padEnd(nameWidth)}${c.version.padEnd(versionWidth)}${c.license}`);
    lines.push("");
  }
  lines.push(RULE, `PHẦN 2 — NỘI DUNG GIẤY PHÉP / LICENSE TEXTS (${blocks.length} bản)`, RULE);
  lines.push("Mỗi văn bản giấy phép giống nhau chỉ in một lần, kèm danh sách thành phần dùng nó.");
  lines.push("Each identical license text is printed once, with the list of components that use it.", "");
  blocks.forEach(([text, users], i) => {
    lines.push(DASH, `[${i + 1}/${blocks.length}] Áp dụng cho ${users.length} thành phần:`);
    for (const c of users) lines.push(`    ${c.name} ${c.version} [${c.group}]`);
    lines.push(DASH, "", text, "");
  });
  return lines.join("\n");
}
