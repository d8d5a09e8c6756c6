// The detail panel's install button: its state from the installed entry and the detail's latest version.
import type { InstalledStoreFlow, StoreFlowDetail } from "../shell/records";

export interface InstallFacts {
  installed: boolean;
  outdated: boolean;
  modified: boolean;
  latest: string | null;
}

export function installFacts(
  slug: string,
  detail: StoreFlowDetail | null,
  installedList: readonly InstalledStoreFlow[],
): InstallFacts {
  const entry = installedList.find((i) => i.slug === slug);
  const latest = detail?.versions?.[0]?.version ?? null;
  const installed = entry !== undefined;
  return {
    installed,
    outdated: installed && latest !== null && entry.version !== latest,
    modified: entry?.locally_modified === true,
    latest,
  };
}

export interface InstallButton {
  labelKey: string;
  disabled: boolean;
}

export function installButton(f: InstallFacts, busy: boolean): InstallButton {
  if (busy) return { labelKey: "store.installing", disabled: true };
  if (f.installed && f.outdated) return { labelKey: "store.update", disabled: false };
  if (f.installed) return { labelKey: "store.status.installed", disabled: true };
  return { labelKey: "store.install", disabled: false };
}

/** The first step of a click once signed in: the overwrite dialog, a security preview, or a plain install. */
export type InstallStep = "overwrite-dialog" | "preview" | "install";

export function installStep(f: InstallFacts): InstallStep {
  if (f.installed && f.modified) return "overwrite-dialog";
  if (f.installed && f.outdated) return "preview";
  return "install";
}
