// What the main window keeps the back end told about: analytics off without the user's consent,
// automatic updates as the setting says, the meeting flag while a capture runs; and the one
// "updated-event" after an update, which opens the changelog page.

import { useEffect, useRef } from "react";
import { analyticsCommands, updater2Commands, updater2Events } from "../bindings";
import { useCapture } from "../capture/controller";
import { member, useSettings } from "../data/settings";
import { changelogPath, navigate } from "../routes";

/** Applies `value` with `apply` at start and whenever it changes, one call after the other. */
function useApplied<T>(value: T | null, apply: (value: T) => Promise<unknown>, what: string) {
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  useEffect(() => {
    if (value === null) return;
    chain.current = chain.current.then(() => apply(value)).catch((error: unknown) => console.warn(`could not hand ${what} over`, String(error)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);
}

export function UpdatePreferencesFollower() {
  const [settings] = useSettings();
  const ready = settings.status === "ready";
  const consent = ready ? member<boolean>(settings.document, "general", "telemetry_consent") : null;
  const automatic = ready ? member<boolean>(settings.document, "general", "automatic_updates") : null;
  useApplied(consent, (value) => analyticsCommands.setDisabled(!value), "the usage data setting");
  useApplied(automatic, (value) => updater2Commands.setAutomaticUpdatesEnabled(value), "the automatic updates setting");
  return null;
}

/** The updater installs nothing while a capture is active or finalizing (starting counts as active). */
export function MeetingActiveFollower() {
  const capture = useCapture();
  useApplied(capture.phase !== "idle", (active) => updater2Commands.setMeetingActive(active), "the meeting flag");
  return null;
}

/** Listens to "updated-event" first, then asks whether this run follows an update. */
export function UpdatedFollower() {
  useEffect(() => {
    const unlisten = updater2Events.updatedEvent((event) => navigate(changelogPath(event.payload.previous ?? "", event.payload.current)));
    updater2Commands.maybeEmitUpdated().catch((error: unknown) => console.warn("could not ask whether Brevanto was updated", String(error)));
    return unlisten;
  }, []);
  return null;
}
