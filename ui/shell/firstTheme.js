// A classic script in the page's head, run before the body is parsed: the first frame is painted in the theme the
// user chose, however late the page's module entry runs. It reads what the theme store keeps ({ state: { mode },
// version } under "zodedaz.theme") and sets what applyTheme sets; without a usable choice the system's theme stands.
(function () {
  try {
    var kept = JSON.parse(localStorage.getItem("zodedaz.theme") || "null");
    var mode = kept && kept.state && kept.state.mode;
    if (mode === "light" || mode === "dark") document.documentElement.setAttribute("data-theme", mode);
  } catch {
    // an unreadable choice leaves the system's theme
  }
})();
