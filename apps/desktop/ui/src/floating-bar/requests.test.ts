import { describe, expect, it } from "vitest";
import type { FloatingBarSettingsChange } from "../bindings";
import type { Section } from "../data/settings";
import { barRequestHandlers } from "./requests";

function fake(current = { barEnabled: true, dictationShown: false, captureActive: true }, failSave = false) {
  const calls: string[] = [];
  const saved: Section[] = [];
  const warnings: string[] = [];
  const handlers = barRequestHandlers({
    current: () => current,
    clearBar: () => calls.push("clear"),
    stopCapture: async () => void calls.push("stop"),
    saveGeneral: async (changes) => {
      if (failSave) throw "disk full";
      saved.push(changes);
    },
    warn: (message) => warnings.push(message),
  });
  return { handlers, calls, saved, warnings };
}

const change = (fields: Partial<FloatingBarSettingsChange>): FloatingBarSettingsChange => ({
  floatingBarOpacity: null,
  liveCaptionOpacity: null,
  liveCaptionWidth: null,
  liveCaptionLineCount: null,
  liveCaptionPosition: null,
  liveCaptionMinimized: null,
  ...fields,
});

describe("the main window's handling of the floating bar's requests", () => {
  it.each([
    { when: "the bar is enabled, shows no dictation and a capture is live", barEnabled: true, dictationShown: false, captureActive: true, acts: true },
    { when: "the bar is disabled", barEnabled: false, dictationShown: false, captureActive: true, acts: false },
    { when: "the bar shows a dictation", barEnabled: true, dictationShown: true, captureActive: true, acts: false },
    { when: "no capture is live", barEnabled: true, dictationShown: false, captureActive: false, acts: false },
  ])("stop: clears the bar, then stops the capture, only when $when", async ({ barEnabled, dictationShown, captureActive, acts }) => {
    const { handlers, calls } = fake({ barEnabled, dictationShown, captureActive });
    await handlers.stop();
    expect(calls).toEqual(acts ? ["clear", "stop"] : []);
  });

  it("settings change: saves the fields it carries in `general`, nothing for an empty change, and reports a failed save", async () => {
    const { handlers, saved } = fake();
    await handlers.settingsChange(change({}));
    await handlers.settingsChange(change({ liveCaptionMinimized: false }));
    await handlers.settingsChange(change({ floatingBarOpacity: 2, liveCaptionPosition: "bottomLeft" }));
    // A field left out leaves its setting alone, as a null one does.
    await handlers.settingsChange({ liveCaptionWidth: 300 } as FloatingBarSettingsChange);
    expect(saved).toEqual([
      { live_caption_minimized: false },
      { floating_bar_opacity: 0.95, live_caption_position: "bottomLeft" },
      { live_caption_width: 300 },
    ]);

    const failing = fake(undefined, true);
    await failing.handlers.settingsChange(change({ liveCaptionMinimized: true }));
    expect(failing.warnings).toEqual(["The floating bar's setting was not saved"]);
  });
});
