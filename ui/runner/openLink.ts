// Opens links taken from run outputs in the system browser, for http and https only.
import { invoke } from "../shell/bridge";
import { safeHttpUrl } from "./outputFormat";

/** Opens the address when it is http or https; anything else is refused and nothing opens. */
export async function openOutputLink(address: string): Promise<boolean> {
  const url = safeHttpUrl(address);
  if (!url) return false;
  try {
    await invoke("plugin:opener|open_url", { url });
    return true;
  } catch (err) {
    console.error("open link failed:", err);
    return false;
  }
}
