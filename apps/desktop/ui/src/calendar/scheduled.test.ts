import { afterEach, describe, expect, it, vi } from "vitest";
import type { StoredEvent } from "./events";
import { dueActions, eventNotice, eventRecordingPath, TICK_MS, watchScheduledMeetings, type ScheduleSettings, type ScheduledAction } from "./scheduled";

const START = Date.parse("2026-03-10T10:00:00Z");
const ME = { email: "ada@example.com", name: "Ada", is_current_user: true, role: "required" };

const stored = (id: string, fields: Partial<StoredEvent> = {}): StoredEvent => ({
  id,
  calendar_id: "google:c1:primary",
  calendar_name: "Ada",
  calendar_color: "#0b8043",
  title: `Meeting ${id}`,
  started_at: new Date(START).toISOString(),
  ended_at: new Date(START + 1_800_000).toISOString(),
  location: "",
  meeting_link: "https://meet.google.com/abc-defg-hij",
  description: "",
  is_all_day: 0,
  provider: "google",
  participants_json: "[]",
  ...fields,
});

const ALL: ScheduleSettings = { notice: true, autoStart: true, autoJoin: true };
const summary = (actions: ScheduledAction[]) => actions.map((action) => `${action.kind}:${action.event.id}`);

describe("what falls due around a meeting's start", () => {
  it.each([
    // what, events, since, now, settings, capturing, due
    ["the notice a minute ahead", [stored("a")], START - 65_000, START - 55_000, ALL, false, ["notice:a"]],
    ["nothing just before the notice", [stored("a")], START - 75_000, START - 65_000, ALL, false, []],
    ["recording and joining at the start", [stored("a")], START - 5_000, START + 5_000, ALL, false, ["record:a", "join:a"]],
    ["joining only while a capture runs", [stored("a")], START - 5_000, START + 5_000, ALL, true, ["join:a"]],
    ["nothing for an all-day event", [stored("a", { is_all_day: 1, started_at: "2026-03-10T00:00:00+00:00" })], START - 61_000, START + 1_000, ALL, false, []],
    ["nothing for one the user declined", [stored("a", { participants_json: JSON.stringify([{ ...ME, status: "declined" }]) })], START - 61_000, START + 1_000, ALL, false, []],
    ["all for one the user only may attend", [stored("a", { participants_json: JSON.stringify([{ ...ME, status: "tentative" }]) })], START - 61_000, START + 1_000, ALL, false, ["notice:a", "record:a", "join:a"]],
    ["no join without an http link", [stored("a", { meeting_link: "zoommtg://zoom.us/join?confno=1" })], START - 5_000, START + 5_000, ALL, false, ["record:a"]],
    ["the settings switched off", [stored("a")], START - 61_000, START + 1_000, { notice: false, autoStart: false, autoJoin: false }, false, []],
    ["one recording for two meetings starting together", [stored("b"), stored("a")], START - 5_000, START + 5_000, { ...ALL, autoJoin: false }, false, ["record:a"]],
    ["nothing for a moment the last tick passed already", [stored("a")], START, START + 10_000, ALL, false, []],
    ["nothing for an unreadable start", [stored("a", { started_at: "soon" })], START - 61_000, START + 1_000, ALL, false, []],
  ] as const)("%s", (_what, events, since, now, settings, capturing, due) => {
    expect(summary(dueActions([...events], since, now, settings, capturing))).toEqual(due);
  });
});

describe("a meeting's notice", () => {
  it("carries the event's key, start, attendees with an address and place, and takes notes of it", () => {
    const event = stored("google:c1:primary:e1", {
      title: "Design review",
      location: "Room 4",
      participants_json: JSON.stringify([
        { ...ME, status: "accepted" },
        { email: "grace@example.com", name: null, is_current_user: false, status: "pending", role: "optional" },
        { email: null, name: "A room", is_current_user: false, status: "accepted", role: "nonparticipant" },
      ]),
    });
    expect(eventNotice(event, START)).toMatchObject({
      key: "event:google:c1:primary:e1",
      title: "Design review",
      message: "Begins in a minute · Room 4",
      source: { type: "calendar_event", event_id: "google:c1:primary:e1" },
      start_time: START / 1000,
      participants: [
        { name: "Ada", email: "ada@example.com", status: "Accepted" },
        { name: null, email: "grace@example.com", status: "Maybe" },
      ],
      event_details: { what: "Design review", timezone: null, location: "Room 4" },
      action_label: "Take notes",
    });
    expect(eventRecordingPath("google:c1:primary:e1")).toBe("/app/new?calendarEventId=google%3Ac1%3Aprimary%3Ae1&record=true");
  });
});

describe("the watch", () => {
  afterEach(() => vi.useRealTimers());

  it("acts on each moment once, tick after tick, and looks again at a span it could not read", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(START - 70_000);
    const acted: string[] = [];
    let fail = false;
    const readEvents = vi.fn(async () => {
      if (fail) throw new Error("database busy");
      return [stored("a")];
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const stop = watchScheduledMeetings({
      now: () => Date.now(),
      readEvents,
      settings: async () => ALL,
      capturing: () => false,
      act: (action) => acted.push(`${action.kind}:${action.event.id}`),
    });
    await vi.advanceTimersByTimeAsync(TICK_MS); // 60 s ahead: the notice
    expect(acted).toEqual(["notice:a"]);
    fail = true;
    await vi.advanceTimersByTimeAsync(5 * TICK_MS); // the start passes while the reads fail
    expect(acted).toEqual(["notice:a"]);
    fail = false;
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(acted).toEqual(["notice:a", "record:a", "join:a"]);
    await vi.advanceTimersByTimeAsync(3 * TICK_MS);
    expect(acted).toHaveLength(3);
    stop();
  });
});
