// The floating bar's state, made from the recording the main window follows.

import type { FloatingBarState, FloatingTranscriptBubble, LiveTranscriptSegment, RenderedTranscriptSegment, SegmentKey } from "../bindings";
import type { CaptureView } from "../capture/controller";
import type { SettingsDocument } from "../data/settings";
import { barSettings } from "./settings";

export const BUBBLE_COUNT = 6;

const wholeKey = (key: SegmentKey) => JSON.stringify([key.channel, key.speaker_index ?? null, key.speaker_human_id ?? null]);
// Without the person: the live words may carry one the stored words' rendering has not (the user's own).
const speakerKey = (key: SegmentKey) => JSON.stringify([key.channel, key.speaker_index ?? null]);

/** What the transcript calls each speaker it has words of, by the speaker's key. */
export type SpeakerLabels = ReadonlyMap<string, string>;

export function speakerLabels(transcript: readonly RenderedTranscriptSegment[]): SpeakerLabels {
  const labels = new Map<string, string>();
  for (const segment of transcript) {
    labels.set(wholeKey(segment.key), segment.speaker_label);
    if (!labels.has(speakerKey(segment.key))) labels.set(speakerKey(segment.key), segment.speaker_label);
  }
  return labels;
}

/**
 * The latest live segments as caption bubbles, the microphone's as the user's own, each speaker named
 * as the transcript names it (no name yet for one the transcript has no words of).
 */
export function bubblesFrom(segments: LiveTranscriptSegment[], labels: SpeakerLabels): FloatingTranscriptBubble[] {
  const latest = segments.slice(-BUBBLE_COUNT);
  return latest.map((segment, index) => {
    const isSelf = segment.key.channel === "DirectMic";
    const previous = latest[index - 1];
    const next = latest[index + 1];
    return {
      id: segment.id,
      speakerLabel: labels.get(wholeKey(segment.key)) ?? labels.get(speakerKey(segment.key)) ?? "",
      text: segment.text,
      isSelf,
      isFinal: true,
      startMs: segment.start_ms,
      endMs: segment.end_ms,
      overlapsPrevious: previous !== undefined && previous.end_ms > segment.start_ms,
      overlapsNext: next !== undefined && next.start_ms < segment.end_ms,
    };
  });
}

export function barStatus(view: CaptureView): FloatingBarState["status"] {
  if (view.connection === "lost") return "reconnecting";
  if (view.requestedLive && !view.liveActive && view.notice) return "error";
  return "recording";
}

export function barState(
  view: CaptureView,
  title: string,
  document: SettingsDocument,
  colorScheme: "light" | "dark",
  bubbles: FloatingTranscriptBubble[],
  /** While the app is locked the bar names no session. */
  titleHidden = false,
): FloatingBarState {
  return {
    dictation: null,
    amplitude: view.level,
    title: titleHidden ? "" : title.trim() || "Untitled session",
    status: barStatus(view),
    colorScheme,
    ...barSettings(document),
    liveCaptionToggleVisible: view.liveActive,
    transcriptBubbles: bubbles,
    layout: null,
  };
}
