// What a user's action on a notification leads to in this window. Dismissing a notice or letting it
// run out does nothing; the menu's entry just past a notice's options ("Create New Note...") opens a
// new session whatever the notice was about.

import type { InstalledApp, NotificationEvent, NotificationSource } from "../bindings";

export type NotificationEffect =
  | { kind: "start-automatic"; apps: InstalledApp[] }
  | { kind: "open-session"; sessionId: string }
  | { kind: "event-notes"; eventId: string }
  | { kind: "new-session" }
  | { kind: "none" };

const NONE: NotificationEffect = { kind: "none" };

function onSource(source: NotificationSource | null): NotificationEffect {
  if (source?.type === "mic_detected")
    return { kind: "start-automatic", apps: source.app_names.map((name, index) => ({ id: source.app_ids[index] ?? "", name })) };
  if (source?.type === "session") return { kind: "open-session", sessionId: source.session_id };
  if (source?.type === "calendar_event") return { kind: "event-notes", eventId: source.event_id };
  return NONE;
}

/** `optionCount` is how many options the notice under the event's key offered (0 for one shown without). */
export function notificationEffect(event: NotificationEvent, optionCount: number): NotificationEffect {
  switch (event.type) {
    case "notification_confirm":
    case "notification_accept":
      return onSource(event.source);
    case "notification_option_selected":
      return event.selected_index === optionCount ? { kind: "new-session" } : NONE;
    default:
      return NONE;
  }
}
