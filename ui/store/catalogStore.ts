// The store catalogue shared by the Flow Store screen, its panels and the flow catalogue's update badge.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { errorText } from "../shell/bridge";
import { storeCommands } from "../shell/commands";
import { translate } from "../shell/i18n/locale";
import type { InstalledStoreFlow, StoreFlowSummary } from "../shell/records";
import { toast } from "../shell/toast";

export const STORE_CATEGORIES = ["ai-chat", "social", "content", "data", "media", "other"] as const;

interface StoreCatalogState {
  flows: StoreFlowSummary[];
  installed: InstalledStoreFlow[];
  loading: boolean;
  error: string | null;
  setFlows: (flows: StoreFlowSummary[]) => void;
  setInstalled: (installed: InstalledStoreFlow[]) => void;
  setLoading: (loading: boolean) => void;
  setError: (error: string | null) => void;
  /** Per slug, the version of the backup last restored over the flow file in this window's life. */
  restored: Record<string, string>;
  /** Records a restored backup's version; null forgets it (an install replaced the file). */
  setRestored: (slug: string, version: string | null) => void;
}

// Kept across restarts: the install record does not say that a restore put an older file in place.
export const STORE_RESTORED_KEY = "zodedaz.store-restored";

export const useStoreCatalogStore = create<StoreCatalogState>()(
  persist(
    (set) => ({
      flows: [],
      installed: [],
      loading: false,
      error: null,
      setFlows: (flows) => set({ flows }),
      // a restored version is kept only while its flow's file still differs from what was installed
      setInstalled: (installed) =>
        set((s) => ({
          installed,
          restored: Object.fromEntries(
            Object.entries(s.restored).filter(([slug]) => installed.some((i) => i.slug === slug && i.locally_modified)),
          ),
        })),
      setLoading: (loading) => set({ loading }),
      setError: (error) => set({ error }),
      restored: {},
      setRestored: (slug, version) =>
        set((s) => {
          const restored = { ...s.restored };
          if (version === null) delete restored[slug];
          else restored[slug] = version;
          return { restored };
        }),
    }),
    {
      name: STORE_RESTORED_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ restored: s.restored }),
      merge: (persisted, current) => {
        const p = (persisted as { restored?: unknown } | undefined)?.restored;
        if (!p || typeof p !== "object" || Array.isArray(p)) return current;
        const restored = Object.fromEntries(
          Object.entries(p as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === "string"),
        );
        return { ...current, restored };
      },
    },
  ),
);

const catalog = () => useStoreCatalogStore.getState();

/** Reloads the catalogue and the installed list together; both must succeed or neither is stored. */
export async function refreshStoreCatalog(): Promise<void> {
  catalog().setLoading(true);
  catalog().setError(null);
  try {
    const [flows, installed] = await Promise.all([storeCommands.storeListFlows(), storeCommands.storeInstalled()]);
    catalog().setFlows(Array.isArray(flows) ? flows : []);
    catalog().setInstalled(Array.isArray(installed) ? installed : []);
  } catch (e) {
    catalog().setError(errorText(e));
    throw e;
  } finally {
    catalog().setLoading(false);
  }
}

/** Reloads the installed list alone; a failure raises a toast and keeps the old list. */
export async function reloadInstalledStoreFlows(): Promise<void> {
  try {
    const installed = await storeCommands.storeInstalled();
    catalog().setInstalled(Array.isArray(installed) ? installed : []);
  } catch (e) {
    toast.error(translate("store.toast.refreshInstalled"), errorText(e));
  }
}

export function filterStoreFlows(
  flows: readonly StoreFlowSummary[],
  search: string,
  category: string | null,
): StoreFlowSummary[] {
  const q = search.trim().toLowerCase();
  return flows.filter((f) => {
    if (category !== null && f.category !== category) return false;
    if (!q) return true;
    return f.name.toLowerCase().includes(q) || (f.description ?? "").toLowerCase().includes(q);
  });
}

export type StoreBadge = "outdated" | "modified" | "installed";

const installedEntry = (slug: string, installed: readonly InstalledStoreFlow[]) =>
  installed.find((i) => i.slug === slug);

/** The badges of a store card; "outdated" and "modified" can stand together. Versions compare as text. */
export function storeBadges(flow: StoreFlowSummary, installed: readonly InstalledStoreFlow[]): StoreBadge[] {
  const entry = installedEntry(flow.slug, installed);
  if (!entry) return [];
  const badges: StoreBadge[] = [];
  if (entry.version !== flow.latest_version) badges.push("outdated");
  if (entry.locally_modified) badges.push("modified");
  return badges.length ? badges : ["installed"];
}

export type StoreInstallStatus = "none" | "outdated" | "modified" | "installed";

/** One catalogue flow's status; "outdated" wins over "modified". */
export function storeInstallStatus(
  flow: StoreFlowSummary,
  installed: readonly InstalledStoreFlow[],
): StoreInstallStatus {
  const entry = installedEntry(flow.slug, installed);
  if (!entry) return "none";
  if (entry.version !== flow.latest_version) return "outdated";
  return entry.locally_modified ? "modified" : "installed";
}

export function resetStoreCatalogForTest(): void {
  useStoreCatalogStore.setState({ flows: [], installed: [], loading: false, error: null, restored: {} });
}
