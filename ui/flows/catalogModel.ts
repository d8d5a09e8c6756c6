// Catalogue derivation: internal flows, search, tags, sort, grouping, tag colours and store status.
import type { FlowSummary } from "../shell/records";

export type SortOrder = "newest" | "oldest" | "name";

const INTERNAL_ID = /^_?diag[-_]/i;

export const isInternalFlow = (flow: { id: string }): boolean => INTERNAL_ID.test(flow.id);

/** The title, else the id. */
export const displayName = (flow: FlowSummary): string => (flow.title ? flow.title : flow.id);

export const tagsOf = (flow: FlowSummary): string[] => (Array.isArray(flow.tags) ? flow.tags : []);

/** Stable sort by the chosen order; equal keys keep the listing's order. */
export function sortFlows(flows: readonly FlowSummary[], order: SortOrder): FlowSummary[] {
  const indexed = flows.map((f, i) => ({ f, i }));
  const time = (f: FlowSummary) => (typeof f.modifiedAt === "number" ? f.modifiedAt : 0);
  indexed.sort((a, b) => {
    let c = 0;
    if (order === "newest") c = time(b.f) - time(a.f);
    else if (order === "oldest") c = time(a.f) - time(b.f);
    else c = displayName(a.f).localeCompare(displayName(b.f));
    return c !== 0 ? c : a.i - b.i;
  });
  return indexed.map((x) => x.f);
}

export interface CatalogFilters {
  search: string;
  tagFilter: string | null;
  sortOrder: SortOrder;
  showInternal: boolean;
}

/** The flows shown: internal filter, search (active when trimmed non-empty, matched untrimmed), tag, then sort. */
export function visibleFlows(flows: readonly FlowSummary[], f: CatalogFilters): FlowSummary[] {
  let out = f.showInternal ? [...flows] : flows.filter((x) => !isInternalFlow(x));
  if (f.search.trim() !== "") {
    const needle = f.search.toLowerCase();
    out = out.filter((x) =>
      [x.id, x.title, x.description].some((t) => typeof t === "string" && t.toLowerCase().includes(needle)),
    );
  }
  if (f.tagFilter !== null) {
    const tag = f.tagFilter;
    out = out.filter((x) => tagsOf(x).includes(tag));
  }
  return sortFlows(out, f.sortOrder);
}

/** Distinct tags of the flows that are listed by the internal toggle, in code-unit order. */
export function tagList(flows: readonly FlowSummary[], showInternal: boolean): string[] {
  const set = new Set<string>();
  for (const f of flows) if (showInternal || !isInternalFlow(f)) for (const t of tagsOf(f)) set.add(t);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const internalCount = (flows: readonly FlowSummary[]): number => flows.filter(isInternalFlow).length;

/** The number of flows the catalogue lists before any search or filter: the internal ones stay hidden. */
export const listedFlowCount = (flows: readonly { id: string }[]): number =>
  flows.filter((f) => !isInternalFlow(f)).length;

/** The group key: the id without leading underscores, cut to its leading letters and digits, lower-cased. */
export function flowGroupKey(id: string): string {
  const m = /^[A-Za-z0-9]+/.exec(id.replace(/^_+/, ""));
  return (m ? m[0] : id).toLowerCase();
}

export interface FlowGroup {
  /** null for the single group of a search or tag filter, "" for the last group of single flows. */
  key: string | null;
  flows: FlowSummary[];
}

export const OTHER_GROUP_KEY = "";

/** Groups the sorted visible flows by key; keys of one flow go into a last "other" group. */
export function groupFlowsByPrefix(
  sorted: readonly FlowSummary[],
  search: string,
  tagFilter: string | null,
): FlowGroup[] {
  if (sorted.length === 0) return [];
  if (search.trim() !== "" || tagFilter !== null) return [{ key: null, flows: [...sorted] }];
  const byKey = new Map<string, FlowSummary[]>();
  for (const f of sorted) {
    const k = flowGroupKey(f.id);
    const list = byKey.get(k);
    if (list) list.push(f);
    else byKey.set(k, [f]);
  }
  const groups: FlowGroup[] = [];
  const singles = new Set<FlowSummary>();
  for (const [key, flows] of byKey) {
    if (flows.length >= 2) groups.push({ key, flows });
    else singles.add(flows[0]);
  }
  groups.sort((a, b) => b.flows.length - a.flows.length || (a.key as string).localeCompare(b.key as string));
  if (singles.size > 0) groups.push({ key: OTHER_GROUP_KEY, flows: sorted.filter((f) => singles.has(f)) });
  return groups;
}

export const TAG_CHIP_LIMIT = 8;

export type TagChip =
  | { kind: "all"; active: boolean }
  | { kind: "tag"; tag: string; active: boolean }
  | { kind: "expand"; hidden: number }
  | { kind: "collapse" };

/** The chip row: "all", the shown tags (first eight plus a selected one beyond), then expand or collapse. */
export function tagChips(tags: readonly string[], selected: string | null, expanded: boolean): TagChip[] {
  if (tags.length === 0) return [];
  const chips: TagChip[] = [{ kind: "all", active: selected === null }];
  const showAll = expanded || tags.length <= TAG_CHIP_LIMIT;
  const shown = showAll ? [...tags] : tags.slice(0, TAG_CHIP_LIMIT);
  if (!showAll && selected !== null && tags.indexOf(selected) >= TAG_CHIP_LIMIT) shown.push(selected);
  for (const tag of shown) chips.push({ kind: "tag", tag, active: tag === selected });
  if (!showAll) chips.push({ kind: "expand", hidden: tags.length - shown.length });
  else if (expanded && tags.length > TAG_CHIP_LIMIT) chips.push({ kind: "collapse" });
  return chips;
}

/** A 32-bit string hash over UTF-16 code units, absolute value modulo 360. */
export function hashHue(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h) % 360;
}

export function tagChipStyle(tag: string): { background: string; color: string; borderColor: string } {
  const hue = hashHue(tag);
  return {
    background: `hsla(${hue}, 65%, 50%, 0.16)`,
    color: `hsl(${hue}, 70%, 38%)`,
    borderColor: `hsla(${hue}, 65%, 50%, 0.4)`,
  };
}

export interface StoreCatalog {
  flows: ReadonlyArray<{ slug: string; latest_version?: string | null }>;
  installed: ReadonlyArray<{ slug: string; version?: string | null; locally_modified?: boolean }>;
}

export type StoreInstallStatus = "none" | "outdated" | "modified" | "installed";

export function storeInstallStatus(flowId: string, store: StoreCatalog | null | undefined): StoreInstallStatus {
  const listed = store?.flows.find((f) => f.slug === flowId);
  if (!listed) return "none";
  const installed = store?.installed.find((i) => i.slug === flowId);
  if (!installed) return "none";
  if (installed.version !== listed.latest_version) return "outdated";
  return installed.locally_modified ? "modified" : "installed";
}

/** The header's profile count: the shell's, or the loaded list's length when the shell's is 0. */
export const headerProfileCount = (profileCount: number, loaded: number): number =>
  profileCount > 0 ? profileCount : loaded;
