// Settings > Notifications: which notices Brevanto shows, and the sound when a transcript or notes
// are ready.

import { member, saveSection, type SettingsDocument } from "../../data/settings";
import { Toggle, useNotice } from "./controls";

const SWITCHES = [
  { key: "event", label: "Upcoming calendar events", hint: "A notice before a meeting of your calendar begins." },
  { key: "transcription_complete", label: "Transcript ready", hint: "When a recording has been transcribed." },
  { key: "summary_complete", label: "Notes ready", hint: "When generated notes are ready." },
  { key: "recording", label: "Recording started", hint: "When Brevanto starts recording a detected meeting." },
  { key: "rezavoviv_complete", label: "Sync complete", hint: "When this library has synced for the first time after sync was set up." },
] as const;

export function NotificationsTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const save = (changes: Record<string, unknown>) => run(Object.keys(changes)[0]!, saveSection("notification", changes), "Saved.", "Could not save the setting");
  const disabled = member<boolean>(document, "notification", "disabled");
  return (
    <section aria-labelledby="notifications-heading" className="settings-section">
      <h2 id="notifications-heading" className="visually-hidden">Notifications</h2>
      <Toggle
        label="Show notifications"
        hint="Turn off to silence every notice and sound of Brevanto."
        checked={!disabled}
        notice={noticeFor("disabled")}
        onChange={(value) => save({ disabled: !value })}
      />
      {SWITCHES.map((item) => (
        <Toggle
          key={item.key}
          label={item.label}
          hint={item.hint}
          checked={member<boolean>(document, "notification", item.key)}
          disabled={disabled}
          notice={noticeFor(item.key)}
          onChange={(value) => save({ [item.key]: value })}
        />
      ))}
      <Toggle
        label="Play a sound when a transcript or notes are ready"
        checked={member<boolean>(document, "notification", "completion_sound")}
        disabled={disabled}
        notice={noticeFor("completion_sound")}
        onChange={(value) => save({ completion_sound: value })}
      />
    </section>
  );
}
