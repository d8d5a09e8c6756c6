// Examples of running the open flow through the local HTTP API, as the API tab shows them.

export const DEFAULT_API_BASE = "http://127.0.0.1:3890";
const SAMPLE_IMAGE = "https://example.com/image.jpg";
const SAMPLE_IMAGES = ["https://example.com/image1.jpg", "https://example.com/image2.jpg"];

export interface InputDef {
  name: string;
  typeName?: string;
  required?: boolean;
  default?: unknown;
  description?: string | null;
}

export const isFileInput = (def: InputDef) => def.typeName === "image" || def.typeName === "file";

const filled = (v: unknown) => v !== undefined && v !== null && v !== "";

/** The example value of every input: the form's value, else the default, else a placeholder by type. */
export function sampleInputValues(
  defs: readonly InputDef[],
  values: Readonly<Record<string, unknown>>,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const def of defs) {
    const own = values[def.name];
    if (filled(own)) out[def.name] = own;
    else if (filled(def.default)) out[def.name] = def.default;
    else if (isFileInput(def)) out[def.name] = SAMPLE_IMAGE;
    else if (def.typeName === "boolean") out[def.name] = false;
    else if (def.typeName === "number") out[def.name] = 0;
    else out[def.name] = `<${def.name}>`;
  }
  return out;
}

/** The request body: profile_id when a profile is chosen, then vars when there are any. */
export function requestBody(profileId: string | null | undefined, vars: Record<string, unknown>): string {
  const body: Record<string, unknown> = {};
  if (profileId) body.profile_id = profileId;
  if (Object.keys(vars).length > 0) body.vars = vars;
  return JSON.stringify(body, null, 2);
}

/** A text as one POSIX shell word in single quotes, so pasting the command runs nothing it holds. */
export function shellSingleQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** The three-line POST command of a body. */
export function postCommand(base: string, flowId: string, body: string): string {
  return [
    `curl -X POST "${base}/run/${flowId}" \\`,
    `  -H "Content-Type: application/json" \\`,
    `  -d ${shellSingleQuote(body)}`,
  ].join("\n");
}

/** The example values with every image or file input given two image addresses. */
export function multiImageValues(defs: readonly InputDef[], vars: Record<string, unknown>): Record<string, unknown> {
  const out = { ...vars };
  for (const def of defs) if (isFileInput(def)) out[def.name] = [...SAMPLE_IMAGES];
  return out;
}

export function uploadCommand(base: string): string {
  return [`curl -X POST "${base}/upload" \\`, `  -F "file=@/path/to/image.jpg"`].join("\n");
}

export function uploadAnswerSample(base: string): string {
  return JSON.stringify({ url: `${base}/media/uploads/image.jpg` });
}

const queryText = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v));

/** The GET address: profile_id first, then every example value, values URL-encoded. */
export function getAddress(
  base: string,
  flowId: string,
  profileId: string | null | undefined,
  vars: Record<string, unknown>,
): string {
  const parts: string[] = [];
  if (profileId) parts.push(`profile_id=${encodeURIComponent(profileId)}`);
  for (const [name, value] of Object.entries(vars)) parts.push(`${name}=${encodeURIComponent(queryText(value))}`);
  const address = `${base}/run/${flowId}`;
  return parts.length > 0 ? `${address}?${parts.join("&")}` : address;
}
