// Settings > Audio: how long the recordings of deleted sessions stay on disk (`general.audio_retention`).
// The main window's retention pass removes them once that time has passed.

import { member, saveSection, type SettingsDocument } from "../../data/settings";
import { RETENTION_CHOICES, retentionChoice } from "../../audio/retention";
import { Field, type Notice, type Run } from "./controls";

export function AudioRetention({ document, noticeFor, run }: { document: SettingsDocument; noticeFor: (field: string) => Notice; run: Run }) {
  const value = retentionChoice(member<string>(document, "general", "audio_retention"));
  return (
    <Field
      label="Remove recordings of deleted sessions after"
      hint="Counted from when the session was deleted. Brevanto removes them when it starts and every 6 hours; the recordings of your sessions stay."
      notice={noticeFor("audio_retention")}
    >
      {(id) => (
        <select id={id} value={value} onChange={(event) => run("audio_retention", saveSection("general", { audio_retention: event.target.value }), "Saved.", "Could not save the setting")}>
          {RETENTION_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}
