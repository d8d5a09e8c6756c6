// Covers and the metadata editor's save mapping; the texts of the flow file actions.
import type { FlowSummary, ImportAnswer } from "../shell/records";
import { COVER_MARKER } from "../shell/shellHelpers";

export { COVER_MARKER };

/** "/..." or a drive letter, a colon and a backslash. */
export const isAbsoluteLocalPath = (text: string): boolean => text.startsWith("/") || /^[A-Za-z]:\\/.test(text);

/** The origin of an absolute address, or null when it is none. */
function originOf(address: string): string | null {
  try {
    const url = new URL(address);
    return url.origin === "null" ? null : url.origin;
  } catch {
    return null;
  }
}

/**
 * Whether the window may load a cover from `src`: the asset protocol, https, or the local HTTP API's own
 * address (`apiBaseUrl`); anything else (another local service, plain http, data or file addresses) is refused.
 */
export function isAllowedCoverSrc(src: string, apiBaseUrl: string | null | undefined): boolean {
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return false;
  }
  if (url.protocol === "asset:") return url.host === "localhost";
  if (url.protocol === "https:") return true;
  if (url.protocol !== "http:" || !apiBaseUrl) return false;
  const api = originOf(apiBaseUrl);
  return api !== null && url.origin === api;
}

/**
 * The image address of a cover: local paths through the asset protocol with the version; other addresses only
 * when isAllowedCoverSrc lets them through, else null (no image).
 */
export function resolveCoverSrc(
  cover: string | null | undefined,
  version: number | null | undefined,
  toAsset: (path: string) => string,
  apiBaseUrl?: string | null,
): string | null {
  if (!cover) return null;
  if (!isAbsoluteLocalPath(cover)) return isAllowedCoverSrc(cover, apiBaseUrl) ? cover : null;
  const src = toAsset(cover);
  return version ? `${src}?v=${version}` : src;
}

export interface MetaDraft {
  title: string;
  description: string;
  tagsText: string;
  coverPath: string;
  coverVersion: number;
  coverAuto: boolean;
}

export function draftFromSummary(flow: FlowSummary): MetaDraft {
  const cover = flow.coverImage ?? "";
  return {
    title: flow.title ?? "",
    description: flow.description ?? "",
    tagsText: (Array.isArray(flow.tags) ? flow.tags : []).join(", "),
    coverPath: cover,
    coverVersion: typeof flow.coverVersion === "number" ? flow.coverVersion : 0,
    coverAuto: !!flow.coverAuto && cover !== "",
  };
}

export const splitTags = (text: string): string[] =>
  text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");

export interface MetaSave {
  args: { flowId: string; title: string | null; description: string | null; tags: string[]; coverImage: string | null };
  /** What the catalogue patches into the flow's entry once the save succeeded. */
  patch: {
    title: string | null;
    description: string | null;
    tags: string[];
    coverImage: string | null;
    coverAuto: boolean;
    coverVersion: number;
  };
}

export function metaSaveMapping(flowId: string, d: MetaDraft): MetaSave {
  const title = d.title.trim() || null;
  const description = d.description.trim() || null;
  const tags = splitTags(d.tagsText);
  const cover = d.coverPath.trim();
  const saved = cover === "" ? null : d.coverAuto ? COVER_MARKER : cover;
  return {
    args: { flowId, title, description, tags, coverImage: saved },
    patch: {
      title,
      description,
      tags,
      coverImage: cover || null,
      coverAuto: d.coverAuto,
      coverVersion: d.coverVersion,
    },
  };
}

type Translate = (key: string, params?: Record<string, unknown>) => string;

export function importNotice(a: ImportAnswer, t: Translate): string {
  const head = t(a.renamed ? "wf.import.renamed" : "wf.import.success", { flowId: a.flowId });
  const warnings = typeof a.warnings === "number" ? a.warnings : 0;
  return warnings > 0 ? `${head} (${t("wf.import.warnings", { count: warnings })})` : head;
}

export const revertedToBundledText = (flow: FlowSummary): string =>
  `Đã xoá bản chỉnh sửa của "${flow.title || flow.id}". Flow gốc đi kèm app vẫn còn.`;

/** The AI prompt for a goal; an empty goal uses the fallback text. */
export const aiPrompt = (goal: string, t: Translate): string =>
  t("wf.ai.step2.promptTemplate", { goal: goal.trim() || t("wf.ai.step2.promptGoalFallback") });
