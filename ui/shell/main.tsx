import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/fonts.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/shell.css";
import "../profiles/profiles.css";
import { AppShell } from "./AppShell";
import { applyLocaleToDocument } from "./i18n/locale";
import { applyStoredTheme } from "./theme";

applyStoredTheme();
applyLocaleToDocument();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
