import { describe, expect, it } from "vitest";
import type { ChannelProfile, FloatingBarSettingsChange, FloatingBarState, FloatingTranscriptBubble, SegmentKey } from "../bindings";
import { IDLE } from "../capture/controller";
import { barLayout, barPhaseAfter, contentSize, type BarPhase } from "./layout";
import { FloatingBarSender } from "./sender";
import { barSettings, settingsFromChange } from "./settings";
import { barState, barStatus, bubblesFrom, speakerLabels } from "./state";

function recorder() {
  const calls: { cmd: string; arg?: unknown }[] = [];
  const sender = new FloatingBarSender({
    update: async (state) => calls.push({ cmd: "update", arg: state }),
    updateAmplitude: async (amplitude) => calls.push({ cmd: "amplitude", arg: amplitude }),
    show: async () => calls.push({ cmd: "show" }),
    hide: async () => calls.push({ cmd: "hide" }),
  });
  return { sender, calls };
}

const bubble = (id: string): FloatingTranscriptBubble => ({ id, speakerLabel: "You", text: id, isSelf: true, isFinal: true, startMs: 0, endMs: 1, overlapsPrevious: false, overlapsNext: false });
const base = (changes: Partial<FloatingBarState> = {}): FloatingBarState => ({
  amplitude: 0,
  title: "Standup",
  status: "recording",
  colorScheme: "light",
  opacity: 0.78,
  liveCaptionOpacity: 0.3,
  liveCaptionWidth: 440,
  liveCaptionLineCount: 1,
  liveCaptionPosition: "topCenter",
  liveCaptionMinimized: true,
  liveCaptionToggleVisible: true,
  ...changes,
});

describe("the floating bar sender", () => {
  it("shows after the first full update, sends the level alone while nothing else changes, and bubbles only when they change", async () => {
    const { sender, calls } = recorder();
    const first = [bubble("a")];
    await sender.send("s1", base({ transcriptBubbles: first }));
    await sender.send("s1", base({ transcriptBubbles: first, amplitude: 0.4 }));
    await sender.send("s1", base({ transcriptBubbles: first, amplitude: 0.4 })); // nothing new: nothing sent
    await sender.send("s1", base({ transcriptBubbles: first, amplitude: 0.4, status: "reconnecting" }));
    const second = [bubble("a"), bubble("b")];
    await sender.send("s1", base({ transcriptBubbles: second, amplitude: 0.4, status: "reconnecting" }));
    // Equal contents in a new list still count as new bubbles: identity decides.
    await sender.send("s1", base({ transcriptBubbles: [...second], amplitude: 0.4, status: "reconnecting" }));

    expect(calls.map((c) => c.cmd)).toEqual(["update", "show", "amplitude", "update", "update", "update"]);
    const updates = calls.filter((c) => c.cmd === "update").map((c) => c.arg as FloatingBarState);
    expect(updates[0]).toMatchObject({ dictation: null, transcriptBubbles: first });
    expect(updates[1]).toMatchObject({ status: "reconnecting", transcriptBubbles: null, dictation: null });
    expect(updates[2]!.transcriptBubbles).toBe(second);
    expect(updates[3]!.transcriptBubbles).toEqual(second);
    expect(calls[2]!.arg).toBe(0.4);
  });

  it("sends the bubbles again and shows again for a new session, and hides once when the panel goes away", async () => {
    const { sender, calls } = recorder();
    const bubbles = [bubble("a")];
    await sender.send("s1", base({ transcriptBubbles: bubbles }));
    await sender.send("s2", base({ transcriptBubbles: bubbles, amplitude: 0.2 }));
    await sender.hide();
    await sender.hide();
    await sender.send("s2", base({ transcriptBubbles: bubbles }));
    expect(calls.map((c) => c.cmd)).toEqual(["update", "show", "update", "show", "hide", "update", "show"]);
    for (const call of calls.filter((c) => c.cmd === "update")) expect((call.arg as FloatingBarState).transcriptBubbles).toBe(bubbles);
  });

  it("sends a missing bubble list as null, and a failed call does not stop the next ones", async () => {
    const calls: string[] = [];
    const errors: unknown[] = [];
    let fail = true;
    const sender = new FloatingBarSender(
      {
        update: async () => {
          calls.push("update");
          if (fail) throw "window gone";
        },
        updateAmplitude: async () => calls.push("amplitude"),
        show: async () => calls.push("show"),
        hide: async () => calls.push("hide"),
      },
      (reason) => errors.push(reason),
    );
    await sender.send("s1", base());
    fail = false;
    await sender.hide();
    expect(calls).toEqual(["update", "hide"]);
    expect(errors).toEqual(["window gone"]);
  });
});

describe("the bar's settings, bounded", () => {
  const none: FloatingBarSettingsChange = { floatingBarOpacity: null, liveCaptionOpacity: null, liveCaptionWidth: null, liveCaptionLineCount: null, liveCaptionPosition: null, liveCaptionMinimized: null };
  it.each([
    { change: {}, saved: {} },
    { change: { floatingBarOpacity: 0.1, liveCaptionOpacity: 2, liveCaptionWidth: 100 }, saved: { floating_bar_opacity: 0.35, live_caption_opacity: 1, live_caption_width: 260 } },
    { change: { floatingBarOpacity: 1, liveCaptionOpacity: 0, liveCaptionWidth: 900 }, saved: { floating_bar_opacity: 0.95, live_caption_opacity: 0.05, live_caption_width: 640 } },
    { change: { floatingBarOpacity: Number.NaN, liveCaptionWidth: Number.POSITIVE_INFINITY }, saved: { floating_bar_opacity: 0.78, live_caption_width: 440 } },
    { change: { liveCaptionLineCount: 2.6 }, saved: { live_caption_line_count: 3 } },
    { change: { liveCaptionLineCount: 9 }, saved: { live_caption_line_count: 4 } },
    { change: { liveCaptionPosition: "middle" as never }, saved: { live_caption_position: "topCenter" } },
    { change: { liveCaptionPosition: "bottomLeft" as const, liveCaptionMinimized: false }, saved: { live_caption_position: "bottomLeft", live_caption_minimized: false } },
  ])("$change", ({ change, saved }) => {
    expect(settingsFromChange({ ...none, ...change })).toEqual(saved);
  });

  it("reads the document's members with the same bounds and defaults", () => {
    expect(barSettings({})).toEqual({ opacity: 0.78, liveCaptionOpacity: 0.3, liveCaptionWidth: 440, liveCaptionLineCount: 1, liveCaptionPosition: "topCenter", liveCaptionMinimized: true });
    expect(barSettings({ general: { floating_bar_opacity: 5, live_caption_minimized: false, live_caption_position: "topLeft" } })).toMatchObject({ opacity: 0.95, liveCaptionMinimized: false, liveCaptionPosition: "topLeft" });
  });
});

describe("the bar's state from the recording", () => {
  const key = (channel: ChannelProfile, speaker_index: number | null = null, speaker_human_id: string | null = null): SegmentKey => ({ channel, speaker_index, speaker_human_id });
  const seg = (id: string, start: number, end: number, segmentKey: SegmentKey) => ({ id, key: segmentKey, start_ms: start, end_ms: end, text: id, words: [] });
  const turn = (segmentKey: SegmentKey, speaker_label: string) => ({ id: speaker_label, key: segmentKey, speaker_label, start_ms: 0, end_ms: 1, text: "x", words: [] });

  it("carries level, status, caption toggle and the latest segments as bubbles", () => {
    const bubbles = bubblesFrom([seg("a", 0, 100, key("DirectMic")), seg("b", 50, 200, key("RemoteParty")), seg("c", 300, 400, key("RemoteParty"))], new Map());
    expect(bubbles.map((b) => [b.isSelf, b.overlapsPrevious, b.overlapsNext])).toEqual([
      [true, false, true],
      [false, true, false],
      [false, false, false],
    ]);
    const view = { ...IDLE, phase: "recording" as const, sessionId: "s1", level: 0.3, liveActive: true, requestedLive: true };
    expect(barState(view, " ", {}, "dark", bubbles)).toMatchObject({ amplitude: 0.3, title: "Untitled session", status: "recording", colorScheme: "dark", liveCaptionToggleVisible: true, transcriptBubbles: bubbles, dictation: null });
    // While the app is locked the bar names no session.
    expect(barState(view, "Board meeting", {}, "dark", bubbles, true).title).toBe("");
    expect(barStatus({ ...view, connection: "lost" })).toBe("reconnecting");
    expect(barStatus({ ...view, liveActive: false, notice: { sentence: "Deepgram did not accept the API key", detail: null } })).toBe("error");
  });

  it("names each caption's speaker as the transcript does, and none the transcript has no words of yet", () => {
    const labels = speakerLabels([
      turn(key("DirectMic"), "Speaker 1"),
      turn(key("RemoteParty", 0), "Speaker 2"),
      turn(key("RemoteParty", 1, "ana"), "Ana"),
    ]);
    const live = [
      seg("mine", 0, 1, key("DirectMic")),
      // The live words name the user where the stored words' rendering does not: the transcript's label.
      seg("mine, named live", 1, 2, key("DirectMic", null, "me")),
      seg("theirs", 2, 3, key("RemoteParty", 0)),
      seg("Ana's", 3, 4, key("RemoteParty", 1, "ana")),
      seg("a new voice", 4, 5, key("RemoteParty", 2)),
    ];
    expect(bubblesFrom(live, labels).map((b) => [b.text, b.speakerLabel])).toEqual([
      ["mine", "Speaker 1"],
      ["mine, named live", "Speaker 1"],
      ["theirs", "Speaker 2"],
      ["Ana's", "Ana"],
      ["a new voice", ""],
    ]);
  });
});

describe("the bar's layout in its window", () => {
  // The window is as wide as the collapsed controls, or as the caption panel; and a browser tab.
  it.each([
    { name: "collapsed, centred by the window manager", viewport: 106, layout: { controlsCenterX: 53, expandsUpward: true }, width: 106, wide: false, left: 0, compact: true, upward: true },
    { name: "with the captions, pushed to the screen's edge: the centre moves off the window's", viewport: 368, layout: { controlsCenterX: 300, expandsUpward: false }, width: 340, wide: true, left: 28, compact: false, upward: false },
    { name: "a centre too close to the left edge keeps every control inside", viewport: 368, layout: { controlsCenterX: 54, expandsUpward: true }, width: 340, wide: true, left: 0, compact: false, upward: true },
    { name: "no layout: at the right edge, controls on top", viewport: 1280, layout: null, width: 106, wide: false, left: 1280 - 106, compact: true, upward: false },
    { name: "controls wider than the window (before it is fitted) start at its left edge", viewport: 84, layout: { controlsCenterX: 42, expandsUpward: true }, width: 120, wide: false, left: 0, compact: true, upward: true },
  ])("$name", ({ viewport, layout, width, wide, left, compact, upward }) => {
    expect(barLayout(viewport, layout, width, wide)).toEqual({ compact, upward, left });
  });

  it("asks for a window as wide as its widest part and as high as its parts, in whole pixels", () => {
    expect(contentSize([])).toBeNull();
    expect(contentSize([{ top: 0, bottom: 38, width: 105.4 }])).toEqual({ width: 106, height: 38 });
    // The controls, the gap and the caption panel below them (or above: the same size).
    expect(contentSize([{ top: 0, bottom: 38, width: 300 }, { top: 42, bottom: 101.5, width: 368 }])).toEqual({ width: 368, height: 102 });
    expect(contentSize([{ top: 63.5, bottom: 101.5, width: 300 }, { top: 0, bottom: 59.5, width: 368 }])).toEqual({ width: 368, height: 102 });
  });

  it("stops offering Stop once the recording stops, and back with the next one; a reconnect's start changes nothing", () => {
    const run = (events: Parameters<typeof barPhaseAfter>[1][], from: BarPhase = "live") => events.reduce(barPhaseAfter, from);
    expect(run(["started", "started"])).toBe("live");
    expect(run(["finalizing"])).toBe("stopping");
    expect(run(["started"], "stopping")).toBe("stopping");
    expect(run(["finalizing", "stopped"])).toBe("stopped");
    expect(run(["finalizing", "stopped", "started"])).toBe("live");
  });
});
