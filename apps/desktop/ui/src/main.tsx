import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { exitFlush } from "./app-exit";
import { App } from "./App";
import { invoke } from "./bridge";
import { installConsoleForwarding } from "./console-forwarding";
import { followOpenTab } from "./open-tab";
import { followHostNavigation } from "./routes";
import { installTheme } from "./theme";
import { answerHealthChecks } from "./window-services";
import "./styles.css";
import "./screens.css";

// Every console call of the page also goes to the back end's log.
installConsoleForwarding(invoke);

installTheme();

// The back end sends "app-exit-requested" to the main window only, so every page may answer it.
exitFlush.install();
exitFlush.flushOnPageHide();

// The back end may move this window to another path of the app.
followHostNavigation();
followOpenTab();

answerHealthChecks();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
