// Covers and the metadata editor's save mapping; the texts of the flow file actions.
import type { FlowSummary, ImportAnswer } from "../shell/records";
import { COVER_MARKER } from "../shell/shellHelpers";

export { COVER_MARKER };

/** "/..." or a drive letter, a colon and a backslash. */
export const isAbsoluteLocalPath = (text: string): boolean => text.startsWith("/") || /^[A-Za-z]:\\/.test(text);

/** The image address of a cover: local paths through the asset protocol with the version, others unchanged. */
export function resolveCoverSrc(
  cover: string | null | undefined,
  version: number | null | undefined,
  toAsset: (path: string) => string,
): string | null {
  if (!cover) return null;
  if (!isAbsoluteLocalPath(cover)) return cover;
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
