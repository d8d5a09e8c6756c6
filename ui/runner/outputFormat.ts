// Classifying, colouring and reflowing the values that a run produces.

const BASE64_IMAGE_MIN = 500;
export const PARAM_LIMIT = 80;
const PARAM_SHOWN = 60;

/** An embedded JPEG or PNG screenshot in base64. */
export function isBase64Image(value: unknown): value is string {
  return (
    typeof value === "string" &&
    value.length > BASE64_IMAGE_MIN &&
    (value.startsWith("/9j/") || value.startsWith("iVBOR"))
  );
}

/** The data URL an embedded image is shown through (JPEG for both kinds). */
export function imageDataUrl(base64: string): string {
  return `data:image/jpeg;base64,${base64}`;
}

export type JsonLike = { value: unknown } | null;

/** The parsed value of a text that looks like a JSON object or list, else null. */
export function parseJsonLike(text: string): JsonLike {
  const t = text.trim();
  const framed = (t.startsWith("{") && t.endsWith("}")) || (t.startsWith("[") && t.endsWith("]"));
  if (!framed) return null;
  try {
    return { value: JSON.parse(t) };
  } catch {
    return null;
  }
}

/** A whole HTML page: a doctype of html or an html tag at the start. */
export function isHtmlDocument(text: string): boolean {
  const t = text.trim();
  return /^<!DOCTYPE\s*html/i.test(t) || /^<html[\s>]/i.test(t);
}

/** Text holding a tag: "<", a letter, and later ">". */
export function hasTag(text: string): boolean {
  return /<[A-Za-z][\s\S]*>/.test(text);
}

const CODE_LINE_STARTS = [
  "import ",
  "from ",
  "def ",
  "class ",
  "const ",
  "let ",
  "var ",
  "function ",
  "async ",
  "#include",
  "package ",
  "public class",
];

/** Program code: more than one line, one of which starts like code. */
export function looksLikeCode(text: string): boolean {
  if (!text.includes("\n")) return false;
  return text.split("\n").some((line) => CODE_LINE_STARTS.some((p) => line.startsWith(p)));
}

/** Escapes "&", "<" and ">" for HTML. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

const span = (cls: string, escaped: string) => `<span class="${cls}">${escaped}</span>`;

/** Escaped JSON text with its tokens wrapped in json-* spans. */
export function highlightJson(text: string): string {
  const escaped = escapeHtml(text);
  return escaped.replace(
    /("(?:\\.|[^"\\])*")(\s*:)?|\b(true|false)\b|\b(null)\b|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g,
    (
      match,
      str: string | undefined,
      colon: string | undefined,
      bool: string | undefined,
      nul: string | undefined,
      num: string | undefined,
    ) => {
      if (str !== undefined) return colon !== undefined ? span("json-key", str) + colon : span("json-str", str);
      if (bool !== undefined) return span("json-bool", bool);
      if (nul !== undefined) return span("json-null", nul);
      if (num !== undefined) return span("json-num", num);
      return match;
    },
  );
}

const CODE_KEYWORDS = new Set(
  (
    "import from def class return if elif else for while try except finally with as in not and or is None True False " +
    "pass break continue lambda yield raise del global async await const let var function new null undefined true false " +
    "void throw catch switch case default export extends super self cls"
  ).split(" "),
);

/** Whether highlightCode colours the text as HTML source. */
export function isHtmlSource(text: string): boolean {
  const t = text.replace(/^\s+/, "");
  return /^<!DOCTYPE\s*html/i.test(t) || /^<html[\s>]/i.test(t) || /^<[A-Za-z][\s\S]*>/.test(t);
}

function highlightTagAttributes(attrs: string): string {
  let out = "";
  const re = /([^\s=/>]+)(?:(\s*=\s*)("[^"]*"|'[^']*'|[^\s>]+))?|(\s+|\/|[\s\S])/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(attrs)) !== null) {
    if (m[1] !== undefined) {
      out += span("code-attr", escapeHtml(m[1]));
      if (m[2] !== undefined && m[3] !== undefined) {
        const quoted = m[3].startsWith('"') || m[3].startsWith("'");
        out += escapeHtml(m[2]) + span(quoted ? "code-str" : "code-num", escapeHtml(m[3]));
      }
    } else {
      out += escapeHtml(m[0]);
    }
  }
  return out;
}

function highlightHtml(text: string): string {
  let out = "";
  const re = /(<!--[\s\S]*?-->)|(<!DOCTYPE[^>]*>)|<\/([A-Za-z][\w:-]*)(\s*)>|<([A-Za-z][\w:-]*)([^>]*?)(\/?)>/gi;
  let last = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) {
    out += escapeHtml(text.slice(last, m.index));
    if (m[1] !== undefined) out += span("code-comment", escapeHtml(m[1]));
    else if (m[2] !== undefined) out += span("code-kw", escapeHtml(m[2]));
    else if (m[3] !== undefined) {
      out +=
        span("code-tag-bracket", "&lt;/") +
        span("code-tag", escapeHtml(m[3])) +
        escapeHtml(m[4]) +
        span("code-tag-bracket", "&gt;");
    } else {
      out += span("code-tag-bracket", "&lt;") + span("code-tag", escapeHtml(m[5])) + highlightTagAttributes(m[6]);
      out += span("code-tag-bracket", escapeHtml(m[7] + ">"));
    }
    last = re.lastIndex;
  }
  return out + escapeHtml(text.slice(last));
}

function commentStart(line: string): number {
  const hash = line.indexOf("#");
  const slashes = line.indexOf("//");
  const at = hash === -1 ? slashes : slashes === -1 ? hash : Math.min(hash, slashes);
  if (at === -1) return -1;
  let quotes = 0;
  for (let i = 0; i < at; i++) if (line[i] === '"' || line[i] === "'") quotes += 1;
  return quotes % 2 === 0 ? at : -1;
}

function highlightCodeLine(line: string): string {
  const cut = commentStart(line);
  const code = cut === -1 ? line : line.slice(0, cut);
  let out = "";
  const re = /("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')|([A-Za-z_$][\w$]*)(\s*\()?|(\d+(?:\.\d+)?)/g;
  let last = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(code)) !== null) {
    out += escapeHtml(code.slice(last, m.index));
    if (m[1] !== undefined) out += span("code-str", escapeHtml(m[1]));
    else if (m[2] !== undefined) {
      if (CODE_KEYWORDS.has(m[2])) out += span("code-kw", m[2]);
      else if (m[3] !== undefined) out += span("code-fn", m[2]);
      else out += m[2];
      if (m[3] !== undefined) out += m[3];
    } else out += span("code-num", m[4]);
    last = re.lastIndex;
  }
  out += escapeHtml(code.slice(last));
  if (cut !== -1) out += span("code-comment", escapeHtml(line.slice(cut)));
  return out;
}

/** Escaped code or HTML source with its tokens wrapped in code-* spans; each token coloured at most once. */
export function highlightCode(text: string): string {
  if (isHtmlSource(text)) return highlightHtml(text);
  return text.split("\n").map(highlightCodeLine).join("\n");
}

function decodeEntities(text: string): string {
  return text
    .replace(/&amp;/g, "&")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&nbsp;/g, " ");
}

/** The readable text of an HTML page or fragment. */
export function extractHtmlText(html: string): string {
  const pre = /<pre\b[^>]*>([\s\S]*?)<\/pre\s*>/i.exec(html);
  const inner = pre ? pre[1] : /<code\b[^>]*>([\s\S]*?)<\/code\s*>/i.exec(html)?.[1];
  if (inner !== undefined && inner.trim() !== "") return decodeEntities(inner.replace(/<[^>]*>/g, "")).trim();
  let t = html.replace(/<(button|label|select|option|nav|header|footer)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, "");
  t = t.replace(/<(?:span|div|p|li|h[1-6]|tr|td)\b[^>]*>/gi, "\n");
  t = t.replace(/<br\b[^>]*>/gi, "\n");
  t = t.replace(/<[^>]*>/g, "");
  t = decodeEntities(t);
  return t.replace(/\n{3,}/g, "\n\n").trim();
}

/** A rough reflow of one-line code for the code dialog. */
export function formatCodeForModal(text: string): string {
  const t = text
    .replace(/;[ \t]*/g, ";\n")
    .replace(/\{[ \t]*/g, "{\n  ")
    .replace(/\}[ \t]*/g, "\n}\n")
    .replace(/,[ \t]*(?=[A-Za-z_$])/g, ",\n  ");
  const lines: string[] = [];
  for (const raw of t.split("\n")) {
    const line = raw.replace(/[ \t]+$/, "");
    if (line === "" && lines.length > 0 && lines[lines.length - 1] === "") continue;
    lines.push(line);
  }
  return lines.join("\n").trim();
}

/** The text of a value as output views show it; none becomes the empty text. */
export function valueText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

export type OutputView =
  | { kind: "image"; src: string }
  | { kind: "json"; text: string }
  | { kind: "code"; text: string }
  | { kind: "text"; text: string };

/** How one output value is shown. */
export function classifyOutput(value: unknown): OutputView {
  if (isBase64Image(value)) return { kind: "image", src: imageDataUrl(value) };
  if (value !== null && typeof value === "object") return { kind: "json", text: JSON.stringify(value, null, 2) };
  const text = valueText(value);
  const parsed = parseJsonLike(text);
  if (parsed) return { kind: "json", text: JSON.stringify(parsed.value, null, 2) };
  const htmlDoc = isHtmlDocument(text);
  const shown = hasTag(text) ? (htmlDoc ? text : extractHtmlText(text)) : text;
  if (looksLikeCode(shown) || htmlDoc) return { kind: "code", text: shown };
  return { kind: "text", text: shown };
}

function paramText(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (Array.isArray(value))
    return value.map((v) => (v !== null && typeof v === "object" ? JSON.stringify(v) : String(v))).join(",");
  if (value !== null && typeof value === "object") return null;
  return String(value);
}

/** A parameter value as the Detail tab shows it: texts over 80 characters cut to 60 and "…"; objects never. */
export function shortenParam(value: unknown): unknown {
  const text = paramText(value);
  return text !== null && text.length > PARAM_LIMIT ? `${text.slice(0, PARAM_SHOWN)}…` : value;
}

/** Whether a parameter gets a View button: a text longer than 80 characters. */
export function paramNeedsView(value: unknown): value is string {
  return typeof value === "string" && value.length > PARAM_LIMIT;
}

/** The address when it is an http or https URL; anything else is never opened. */
export function safeHttpUrl(text: string): string | null {
  try {
    const url = new URL(text.trim());
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

export type TextPart = { text: string } | { text: string; href: string };

/** Splits a text into plain parts and http/https links. */
export function splitLinks(text: string): TextPart[] {
  const parts: TextPart[] = [];
  const re = /\bhttps?:\/\/[^\s<>"'`]+/gi;
  let last = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) {
    let raw = m[0];
    while (/[.,;:!?)\]]$/.test(raw)) raw = raw.slice(0, -1);
    const href = safeHttpUrl(raw);
    if (!href || raw.length === 0) continue;
    if (m.index > last) parts.push({ text: text.slice(last, m.index) });
    parts.push({ text: raw, href });
    last = m.index + raw.length;
    re.lastIndex = last;
  }
  if (last < text.length) parts.push({ text: text.slice(last) });
  return parts;
}
