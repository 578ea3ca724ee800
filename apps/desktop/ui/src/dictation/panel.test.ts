import { describe, expect, it } from "vitest";
import type { DictationPanel } from "./controller";
import { dictationBarState } from "./panel";

const panel = (phase: string, previewEnabled: boolean, expanded: boolean): DictationPanel => ({
  dictation: { sessionId: "s", phase, microphone: "Mic", text: "", partial: "", previewEnabled, previewUnavailable: false },
  level: 0.5,
  expanded,
});

describe("dictationBarState", () => {
  it("opens the bar's panel for the preview when it is expanded, and for a failure's sentence", () => {
    const cases: [DictationPanel, boolean, boolean][] = [
      [panel("recording", true, true), true, false],
      [panel("recording", true, false), true, true],
      [panel("recording", false, false), false, true],
      [panel("error", false, false), true, false],
    ];
    for (const [given, toggle, minimized] of cases) {
      const state = dictationBarState(given, { general: { floating_bar_opacity: 0.5 } }, "dark");
      expect([state.liveCaptionToggleVisible, state.liveCaptionMinimized], given.dictation.phase).toEqual([toggle, minimized]);
      expect(state).toMatchObject({ dictation: given.dictation, amplitude: 0.5, colorScheme: "dark", opacity: 0.5, transcriptBubbles: null });
    }
  });
});
