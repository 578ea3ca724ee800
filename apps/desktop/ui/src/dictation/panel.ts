// The dictation as the floating bar shows it: the panel's record with the bar's own settings. The
// preview's text takes the bar's caption panel (the window manager opens it for an open caption
// panel), and so does a failure's sentence.

import type { FloatingBarState } from "../bindings";
import type { SettingsDocument } from "../data/settings";
import { barSettings } from "../floating-bar/settings";
import type { DictationPanel } from "./controller";

export function dictationBarState(panel: DictationPanel, document: SettingsDocument, colorScheme: "light" | "dark"): FloatingBarState {
  const failed = panel.dictation.phase === "error";
  return {
    dictation: panel.dictation,
    amplitude: panel.level,
    title: "Dictation",
    status: "recording",
    colorScheme,
    ...barSettings(document),
    liveCaptionToggleVisible: panel.dictation.previewEnabled || failed,
    liveCaptionMinimized: !(panel.expanded || failed),
    transcriptBubbles: null,
    layout: null,
  };
}
