// The detail panel's install button: its state from the installed entry and the detail's latest version.
import type { InstalledStoreFlow, StoreFlowDetail } from "../shell/records";

export interface InstallFacts {
  installed: boolean;
  /** The version the flow file holds: a restored backup's while the file still differs from the installed one. */
  version: string | null;
  outdated: boolean;
  modified: boolean;
  latest: string | null;
}

export function installFacts(
  slug: string,
  detail: StoreFlowDetail | null,
  installedList: readonly InstalledStoreFlow[],
  restored?: string,
): InstallFacts {
  const entry = installedList.find((i) => i.slug === slug);
  const latest = detail?.versions?.[0]?.version ?? null;
  const installed = entry !== undefined;
  // A restore leaves the install record as it was: the file is the backup's version until it matches the record.
  const version = entry === undefined ? null : entry.locally_modified && restored ? restored : entry.version;
  return {
    installed,
    version,
    outdated: installed && latest !== null && version !== latest,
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
  // A copy changed on this machine can always go back to the store's copy, through the overwrite dialog.
  if (f.installed && (f.outdated || f.modified)) return { labelKey: "store.update", disabled: false };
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
