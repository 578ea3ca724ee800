import { describe, expect, it, vi } from "vitest";
import { changePublisher, msUntilNextDay, startOfDayMs, trayRecordingTitle, trayScheduleEvents, type EventRow } from "./tray-publishers";

const TOKYO = { use24Hour: true, timeZone: "Asia/Tokyo", weekStart: null };
const NOW = Date.parse("2026-03-10T09:58:00+09:00");

function row(id: string, title: string, start: string, end = "", link = ""): EventRow {
  return { id, title, started_at: start, ended_at: end, meeting_link: link };
}

describe("trayScheduleEvents", () => {
  it("keeps the next seven days' events that are not over, filled and sorted for the tray", () => {
    const events = trayScheduleEvents(
      [
        row("later", "  Review  ", "2026-03-11T14:00:00+09:00", "2026-03-11T15:30:00+09:00", "https://meet.example/r"),
        row("b", "Standup", "2026-03-10T10:00:00+09:00", "2026-03-10T10:15:00+09:00"),
        row("a", "", "2026-03-10T10:00:00+09:00", "2026-03-10T09:00:00+09:00"), // an end before the start is dropped
        row("over", "Done", "2026-03-10T08:00:00+09:00", "2026-03-10T09:00:00+09:00"),
        row("started", "No end", "2026-03-10T09:00:00+09:00"),
        row("ongoing", "Ongoing", "2026-03-10T09:30:00+09:00", "2026-03-10T10:30:00+09:00"),
        row("far", "Next month", "2026-04-10T10:00:00+09:00"),
        row("edge", "Week edge", new Date(NOW + 604_800_000).toISOString()),
        row("bad", "Unreadable", "soon"),
      ],
      NOW,
      TOKYO,
    );
    expect(events.map((e) => e.id)).toEqual(["ongoing", "b", "a", "later", "edge"]);
    const today = Date.parse("2026-03-10T00:00:00+09:00");
    expect(events[2]).toEqual({
      id: "a",
      title: "Untitled event",
      meetingLink: null,
      startsAtMs: Date.parse("2026-03-10T10:00:00+09:00"),
      endsAtMs: null,
      dayStartMs: today,
      previousDayStartMs: today - 86_400_000,
      timeLabel: "10:00",
    });
    expect(events[3]).toMatchObject({ title: "Review", meetingLink: "https://meet.example/r", timeLabel: "14:00 \u2013 15:30" });
  });

  it("reads days in the chosen zone, daylight-saving days included", () => {
    const berlin = "Europe/Berlin";
    // 29 March 2026 has 23 hours in Berlin.
    expect(startOfDayMs(Date.parse("2026-03-29T20:00:00+02:00"), berlin)).toBe(Date.parse("2026-03-29T00:00:00+01:00"));
    expect(startOfDayMs(Date.parse("2026-03-30T00:30:00+02:00"), berlin)).toBe(Date.parse("2026-03-30T00:00:00+02:00"));
    expect(startOfDayMs(Date.parse("2026-03-10T23:59:59+09:00"), "Asia/Tokyo")).toBe(Date.parse("2026-03-10T00:00:00+09:00"));
    expect(msUntilNextDay(Date.parse("2026-03-29T23:00:00+02:00"), berlin)).toBe(3_600_000);
  });
});

describe("trayRecordingTitle", () => {
  it.each([
    ["recording", "  Planning  ", "Planning"],
    ["finalizing", "Planning", "Planning"],
    ["idle", "Planning", null],
    ["recording", "   ", null],
    ["recording", "Untitled Meeting", null],
    ["recording", "untitled note", null],
    ["recording", null, null],
  ] as const)("%s %j", (phase, title, shown) => {
    expect(trayRecordingTitle(phase, title)).toBe(shown);
  });
});

describe("changePublisher", () => {
  it("sends changes one after another, skips repeats, and sends again after a failure", async () => {
    const sent: string[] = [];
    let release: () => void = () => {};
    const send = vi.fn((value: string) => {
      sent.push(value);
      if (value === "fails") return Promise.reject(new Error("no tray"));
      if (value === "slow") return new Promise<void>((done) => (release = done));
      return Promise.resolve();
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const publish = changePublisher(send, "[tray] failed to publish schedule");
    publish("slow");
    publish("slow");
    publish("next");
    await Promise.resolve();
    expect(sent).toEqual(["slow"]); // "next" waits for the call before it
    release();
    await vi.waitFor(() => expect(sent).toEqual(["slow", "next"]));
    publish("fails");
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("[tray] failed to publish schedule", expect.any(Error)));
    publish("fails");
    await vi.waitFor(() => expect(sent).toEqual(["slow", "next", "fails", "fails"]));
    error.mockRestore();
  });
});
