// The library list's loads, for the shell's start-up and for the screens that change the output folder.
import { commands } from "./commands";
import { useShellStore } from "./shellState";

const shell = () => useShellStore.getState();
const reportError = (e: unknown) => shell().setError(e);

export async function refreshLibraryItems(): Promise<void> {
  try {
    shell().patch({ libraryItems: await commands.listLibraryItems() });
  } catch (e) {
    reportError(e);
  }
}

/** Library reload after the output folder changed: also points the selection at an item that exists. */
export async function reloadLibraryAfterOutputChange(): Promise<void> {
  await refreshLibraryItems();
  const { libraryItems, selectedLibraryPath } = shell();
  if (
    libraryItems.length > 0 &&
    (selectedLibraryPath === null || !libraryItems.some((i) => i.path === selectedLibraryPath))
  ) {
    shell().patch({ selectedLibraryPath: libraryItems[0].path });
  }
}
