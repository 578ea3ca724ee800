import { describe, expect, it } from "vitest";
import type { ChannelProfile, FloatingBarSettingsChange, FloatingBarState, FloatingTranscriptBubble } from "../bindings";
import { IDLE } from "../capture/controller";
import { barLayout, barPhaseAfter, type BarPhase } from "./layout";
import { FloatingBarSender } from "./sender";
import { barSettings, settingsFromChange } from "./settings";
import { barState, barStatus, bubblesFrom } from "./state";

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
  it("carries level, status, caption toggle and the latest segments as bubbles", () => {
    const seg = (id: string, start: number, end: number, channel: ChannelProfile) => ({ id, key: { channel, speaker_index: null, speaker_human_id: null }, start_ms: start, end_ms: end, text: id, words: [] });
    const bubbles = bubblesFrom([seg("a", 0, 100, "DirectMic"), seg("b", 50, 200, "RemoteParty"), seg("c", 300, 400, "RemoteParty")]);
    expect(bubbles.map((b) => [b.speakerLabel, b.isSelf, b.overlapsPrevious, b.overlapsNext])).toEqual([
      ["You", true, false, true],
      ["Others", false, true, false],
      ["Others", false, false, false],
    ]);
    const view = { ...IDLE, phase: "recording" as const, sessionId: "s1", level: 0.3, liveActive: true, requestedLive: true };
    expect(barState(view, " ", {}, "dark", bubbles)).toMatchObject({ amplitude: 0.3, title: "Untitled session", status: "recording", colorScheme: "dark", liveCaptionToggleVisible: true, transcriptBubbles: bubbles, dictation: null });
    // While the app is locked the bar names no session.
    expect(barState(view, "Board meeting", {}, "dark", bubbles, true).title).toBe("");
    expect(barStatus({ ...view, connection: "lost" })).toBe("reconnecting");
    expect(barStatus({ ...view, liveActive: false, notice: { sentence: "Deepgram did not accept the API key", detail: null } })).toBe("error");
  });
});

describe("the bar's layout in its window", () => {
  // The window manager's sizes: collapsed 84 or 108 by 67, expanded 368 by 459; and a browser tab.
  it.each([
    { name: "collapsed, centred by the window manager", viewport: [84, 67], layout: { controlsCenterX: 42, expandsUpward: true }, width: 70, left: 7, compact: true, upward: true },
    { name: "collapsed with the caption toggle", viewport: [108, 67], layout: { controlsCenterX: 54, expandsUpward: true }, width: 96, left: 6, compact: true, upward: true },
    { name: "expanded, pushed to the screen's edge: the centre moves off the window's", viewport: [368, 459], layout: { controlsCenterX: 300, expandsUpward: false }, width: 340, left: 24, compact: false, upward: false },
    { name: "a centre too close to the left edge keeps every control inside", viewport: [368, 459], layout: { controlsCenterX: 54, expandsUpward: true }, width: 340, left: 4, compact: false, upward: true },
    { name: "no layout: at the right edge, controls on top", viewport: [1280, 800], layout: null, width: 340, left: 1280 - 4 - 340, compact: false, upward: false },
    { name: "controls wider than the window start at its left edge", viewport: [84, 67], layout: { controlsCenterX: 42, expandsUpward: true }, width: 120, left: 4, compact: true, upward: true },
  ])("$name", ({ viewport, layout, width, left, compact, upward }) => {
    expect(barLayout({ width: viewport[0]!, height: viewport[1]! }, layout, width)).toEqual({ compact, upward, left });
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
