// The page's entry. The front end's script is large, and compiling it would hold back the window's first frame (the
// shell's frame from the page's markup), so it is imported once that frame has been painted; at once when the page is
// hidden, as no frame comes then, and after a short wait at the latest. The frame is in the user's theme: the head's
// classic script (firstTheme.js) set it before the body was parsed.
import "./styles/fonts.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/shell.css";
import "../profiles/profiles.css";

const LATEST_START_MS = 200;

let started = false;
function startFrontEnd(): void {
  if (started) return;
  started = true;
  import("./main").catch((error: unknown) => console.error("the front end did not load", error));
}

if (document.visibilityState === "hidden") {
  startFrontEnd();
} else {
  requestAnimationFrame(() => setTimeout(startFrontEnd, 0));
  setTimeout(startFrontEnd, LATEST_START_MS);
}
