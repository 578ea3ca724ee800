import { describe, expect, it } from "vitest";
import { datePrefs, firstDayOfWeek, formatWhen, type DatePrefs } from "./dates";

const berlin = (changes: Partial<DatePrefs> = {}): DatePrefs => ({ use24Hour: true, timeZone: "Europe/Berlin", weekStart: "monday", ...changes });

describe("formatWhen", () => {
  // Berlin moves from CET (+1) to CEST (+2) at 01:00 UTC on Sunday 29 March 2026.
  it.each([
    ["before the change, same local day", "2026-03-29T00:30:00Z", "2026-03-29T20:00:00Z", berlin(), "Today, 01:30"],
    ["after the change, same local day", "2026-03-29T01:30:00Z", "2026-03-29T20:00:00Z", berlin(), "Today, 03:30"],
    ["late on the day before, across the change", "2026-03-28T22:30:00Z", "2026-03-29T21:50:00Z", berlin(), "Yesterday, 23:30"],
    // 23:30 UTC on the 29th is already the 30th in Berlin, which is what counts.
    ["the zone decides the day", "2026-03-29T22:30:00Z", "2026-03-30T08:00:00Z", berlin(), "Today, 00:30"],
    ["the same instant in New York is the day before", "2026-03-29T22:30:00Z", "2026-03-30T08:00:00Z", berlin({ timeZone: "America/New_York" }), "Yesterday, 18:30"],
    ["12-hour clock", "2026-03-29T13:05:00Z", "2026-03-29T20:00:00Z", berlin({ use24Hour: false }), "Today, 03:05 pm"],
  ])("%s", (_, iso, now, prefs, expected) => {
    expect(formatWhen(iso, prefs, new Date(now), "en-GB")).toBe(expected);
  });

  it("names the weekday only within the current week, which starts on the chosen day", () => {
    // Wednesday 1 April 2026; the Sunday before is in this week only when weeks start on Sunday.
    const now = new Date("2026-04-01T10:00:00Z");
    const sunday = "2026-03-29T10:00:00Z";
    const monday = "2026-03-30T10:00:00Z";
    expect(formatWhen(monday, berlin(), now, "en-GB")).toBe("Monday, 12:00");
    expect(formatWhen(sunday, berlin(), now, "en-GB")).toBe("29 Mar 2026, 12:00");
    expect(formatWhen(sunday, berlin({ weekStart: "sunday" }), now, "en-GB")).toBe("Sunday, 12:00");
  });

  it("shows nothing for a time it cannot read", () => {
    expect(formatWhen("", berlin())).toBe("");
    expect(formatWhen("not a date", berlin())).toBe("");
  });
});

describe("datePrefs", () => {
  it("reads the general members and ignores values it cannot use", () => {
    expect(datePrefs({ general: { use_24_hour_time: true, timezone: "Asia/Tokyo", week_start: "sunday" } })).toEqual({
      use24Hour: true,
      timeZone: "Asia/Tokyo",
      weekStart: "sunday",
    });
    expect(datePrefs({ general: { use_24_hour_time: "yes", timezone: "Mars/Olympus", week_start: "friday" } })).toEqual({
      use24Hour: false,
      timeZone: null,
      weekStart: null,
    });
  });

  it("takes the locale's first day when none is chosen", () => {
    expect(firstDayOfWeek({ use24Hour: false, timeZone: null, weekStart: null }, "en-US")).toBe(0);
    expect(firstDayOfWeek({ use24Hour: false, timeZone: null, weekStart: null }, "de-DE")).toBe(1);
  });
});
