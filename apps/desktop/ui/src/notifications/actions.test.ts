import { describe, expect, it } from "vitest";
import type { NotificationEvent, NotificationSource } from "../bindings";
import { notificationEffect } from "./actions";

const MIC: NotificationSource = { type: "mic_detected", app_names: ["Zoom", "Slack"], app_ids: ["us.zoom.xos"], event_ids: [] };
const SESSION: NotificationSource = { type: "session", session_id: "s1" };
const CALENDAR: NotificationSource = { type: "calendar_event", event_id: "e1" };
const START = { kind: "start-automatic", apps: [{ id: "us.zoom.xos", name: "Zoom" }, { id: "", name: "Slack" }] };
const OPEN = { kind: "open-session", sessionId: "s1" };
const NEW = { kind: "new-session" };
const NONE = { kind: "none" };

type Type = NotificationEvent["type"];
const cases: [Type, NotificationSource | null, number | undefined, object][] = [
  ["notification_confirm", MIC, undefined, START],
  ["notification_accept", MIC, undefined, START],
  ["notification_confirm", SESSION, undefined, OPEN],
  ["notification_accept", SESSION, undefined, OPEN],
  ["notification_accept", CALENDAR, undefined, { kind: "event-notes", eventId: "e1" }],
  ["notification_dismiss", CALENDAR, undefined, NONE],
  ["notification_accept", null, undefined, NONE],
  ["notification_dismiss", MIC, undefined, NONE],
  ["notification_timeout", MIC, undefined, NONE],
  ["notification_footer_action", SESSION, undefined, NONE],
  ["notification_option_selected", MIC, 0, NEW],
  ["notification_option_selected", SESSION, 0, NEW],
  ["notification_option_selected", null, 0, NEW],
  ["notification_option_selected", SESSION, 1, NONE],
];

describe("a notification action's effect", () => {
  it.each(cases)("%s on %j (option %s)", (type, source, index, effect) => {
    const event = (type === "notification_option_selected" ? { type, key: "k", source, selected_index: index } : { type, key: "k", source }) as NotificationEvent;
    expect(notificationEffect(event, 0)).toEqual(effect);
  });

  it("takes the entry just past a notice's options as the new session", () => {
    const pick = (selected_index: number): NotificationEvent => ({ type: "notification_option_selected", key: "k", source: CALENDAR, selected_index });
    expect(notificationEffect(pick(2), 2)).toEqual(NEW);
    expect(notificationEffect(pick(1), 2)).toEqual(NONE);
  });
});
