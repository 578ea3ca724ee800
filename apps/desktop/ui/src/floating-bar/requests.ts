// What the floating bar asks of the main window through its events: stop the recording it shows, and
// keep a change of its settings.

import type { FloatingBarSettingsChange } from "../bindings";
import type { Section } from "../data/settings";
import { settingsFromChange } from "./settings";

export interface BarRequestDeps {
  /** The main window's view when a request arrives. */
  current(): { barEnabled: boolean; dictationShown: boolean; captureActive: boolean };
  /** Takes the bar's state away (the bar hides) before the capture stops. */
  clearBar(): void;
  stopCapture(): Promise<void>;
  saveGeneral(changes: Section): Promise<unknown>;
  warn(message: string, reason: unknown): void;
}

export function barRequestHandlers(deps: BarRequestDeps) {
  return {
    /** The bar's Stop: acts only while the bar is enabled, shows no dictation and a capture is live. */
    async stop(): Promise<void> {
      const { barEnabled, dictationShown, captureActive } = deps.current();
      if (!barEnabled || dictationShown || !captureActive) return;
      deps.clearBar();
      await deps.stopCapture();
    },
    /** Saves each field the change carries, bounded; a change of nothing saves nothing. */
    async settingsChange(change: FloatingBarSettingsChange): Promise<void> {
      const changes = settingsFromChange(change);
      if (Object.keys(changes).length === 0) return;
      await deps.saveGeneral(changes).catch((reason: unknown) => deps.warn("The floating bar's setting was not saved", reason));
    },
  };
}
