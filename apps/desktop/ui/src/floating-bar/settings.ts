// The floating bar's and live caption's settings, bounded as they are saved and sent.

import type { FloatingBarSettingsChange, LiveCaptionPosition } from "../bindings";
import type { Section, SettingsDocument } from "../data/settings";

const POSITIONS: readonly LiveCaptionPosition[] = ["topCenter", "topLeft", "topRight", "bottomLeft", "bottomRight", "bottomCenter"];

function bounded(value: unknown, min: number, max: number, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
}

export const barOpacity = (value: unknown) => bounded(value, 0.35, 0.95, 0.78);
export const captionOpacity = (value: unknown) => bounded(value, 0.05, 1, 0.3);
export const captionWidth = (value: unknown) => bounded(value, 260, 640, 440);
export const captionLineCount = (value: unknown) => Math.round(bounded(value, 1, 4, 1));
export const captionPosition = (value: unknown): LiveCaptionPosition =>
  POSITIONS.includes(value as LiveCaptionPosition) ? (value as LiveCaptionPosition) : "topCenter";

/** The `general` members a change saves: each field neither null nor absent, bounded; nothing when there is none. */
export function settingsFromChange(change: FloatingBarSettingsChange): Section {
  const section: Section = {};
  if (change.floatingBarOpacity != null) section.floating_bar_opacity = barOpacity(change.floatingBarOpacity);
  if (change.liveCaptionOpacity != null) section.live_caption_opacity = captionOpacity(change.liveCaptionOpacity);
  if (change.liveCaptionWidth != null) section.live_caption_width = captionWidth(change.liveCaptionWidth);
  if (change.liveCaptionLineCount != null) section.live_caption_line_count = captionLineCount(change.liveCaptionLineCount);
  if (change.liveCaptionPosition != null) section.live_caption_position = captionPosition(change.liveCaptionPosition);
  if (change.liveCaptionMinimized != null) section.live_caption_minimized = change.liveCaptionMinimized === true;
  return section;
}

/** The bar's settings as the document holds them, bounded (absent members take their defaults). */
export function barSettings(document: SettingsDocument) {
  const general = document.general ?? {};
  return {
    opacity: barOpacity(general.floating_bar_opacity),
    liveCaptionOpacity: captionOpacity(general.live_caption_opacity),
    liveCaptionWidth: captionWidth(general.live_caption_width),
    liveCaptionLineCount: captionLineCount(general.live_caption_line_count),
    liveCaptionPosition: captionPosition(general.live_caption_position),
    liveCaptionMinimized: general.live_caption_minimized === undefined ? true : general.live_caption_minimized === true,
  };
}
