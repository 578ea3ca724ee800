import { describe, expect, it } from "vitest";
import type { Notification } from "../bindings";
import type { SettingsDocument } from "../data/settings";
import { completionSound, meetingDetectedNotice, namesText, notesReadyNotice, recordingStartedNotice, syncCompleteNotice, transcriptionCompleteNotice } from "./compose";

const ZOOM = { id: "us.zoom.xos", name: "Zoom" };
const SESSION = { id: "s1", title: "Weekly <b>sync</b>" };
const KINDS: { kind: string; switch: string; compose: (document: SettingsDocument) => Notification | null }[] = [
  { kind: "meeting detected", switch: "detect", compose: (d) => meetingDetectedNotice(d, "k1", [ZOOM]) },
  { kind: "transcription complete", switch: "transcription_complete", compose: (d) => transcriptionCompleteNotice(d, SESSION, "t1") },
  { kind: "notes ready", switch: "summary_complete", compose: (d) => notesReadyNotice(d, SESSION, "run1") },
  { kind: "recording started", switch: "recording", compose: (d) => recordingStartedNotice(d, SESSION) },
  { kind: "first sync complete", switch: "rezavoviv_complete", compose: (d) => syncCompleteNotice(d, "1000") },
];

describe("the notice composer", () => {
  it.each(KINDS)("$kind: shown by default, silenced by its switch and by notification.disabled", ({ switch: name, compose }) => {
    const shown = compose({});
    expect(shown).not.toBeNull();
    expect(shown!.options).toBeNull();
    expect(compose({ notification: { [name]: false } })).toBeNull();
    expect(compose({ notification: { disabled: true } })).toBeNull();
    // Another kind's switch changes nothing.
    expect(compose({ notification: { [name === "recording" ? "detect" : "recording"]: false } })).toEqual(shown);
  });

  it("offers to take notes for the detected applications under the event's key, for a minute", () => {
    const notice = meetingDetectedNotice({}, "k1", [ZOOM, { id: "pid:42", name: "Slack" }]);
    expect(notice).toMatchObject({
      key: "k1",
      title: "Meeting detected",
      message: "Zoom and Slack is using your microphone. Take notes?",
      action_label: "Take notes",
      timeout: { secs: 60, nanos: 0 },
      source: { type: "mic_detected", app_names: ["Zoom", "Slack"], app_ids: ["us.zoom.xos", "pid:42"], event_ids: [] },
      icon: null,
    });
  });

  it("names the session as text in its notices, an untitled one as such", () => {
    expect(transcriptionCompleteNotice({}, SESSION, "t1")).toMatchObject({
      key: "transcription:t1",
      message: "“Weekly <b>sync</b>” has been transcribed.",
      source: { type: "session", session_id: "s1" },
    });
    expect(notesReadyNotice({}, { id: "s2", title: "  " }, "r")?.message).toBe("The notes of “Untitled session” are ready.");
  });

  it("joins application names", () => {
    expect([[], ["A"], ["A", "B"], ["A", "B", "C"]].map(namesText)).toEqual(["An application", "A", "A and B", "A, B and C"]);
  });

  it("plays the completion sound unless it or all notifications are off", () => {
    expect(completionSound({})).toBe("StopRecording");
    expect(completionSound({ notification: { completion_sound: false } })).toBeNull();
    expect(completionSound({ notification: { disabled: true } })).toBeNull();
  });
});
