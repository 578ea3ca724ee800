// Settings > Meeting detection: whether Brevanto offers to take notes when another application holds
// the microphone, after how long, and which applications it leaves out or always takes in (stored as
// texts holding JSON arrays of application ids); what a detected meeting's recording does.

import { useEffect, useState } from "react";
import { detectCommands, type InstalledApp } from "../../bindings";
import { ignoredPlatforms, includedPlatforms, member, saveSection, type SettingsDocument } from "../../data/settings";
import { errorText, Field, Toggle, useNotice, type Notice, type Run } from "./controls";

/** The installed applications and those using the microphone now, once each by id, sorted by name. */
export function pickableApps(installed: InstalledApp[], micUsers: InstalledApp[]): InstalledApp[] {
  const byId = new Map<string, InstalledApp>();
  for (const app of [...micUsers, ...installed]) if (!byId.has(app.id)) byId.set(app.id, app);
  return [...byId.values()].sort((a, b) => a.name.localeCompare(b.name));
}

function AppList({ label, hint, field, ids, apps, run, notice }: { label: string; hint: string; field: "ignored_platforms" | "included_platforms"; ids: string[]; apps: InstalledApp[]; run: Run; notice: Notice }) {
  const save = (next: string[]) => run(field, saveSection("notification", { [field]: JSON.stringify(next) }), "Saved.", "Could not save the list");
  const nameOf = (id: string) => apps.find((app) => app.id === id)?.name ?? id;
  const candidates = apps.filter((app) => !ids.includes(app.id));
  return (
    <Field label={label} hint={hint} notice={notice}>
      {(id) => (
        <div>
          {ids.length > 0 && (
            <ul className="priority-list" aria-label={label}>
              {ids.map((appId) => (
                <li key={appId} className="priority-item">
                  <span>{nameOf(appId)}</span>
                  <button type="button" className="button subtle" aria-label={`Remove ${nameOf(appId)}`} onClick={() => void save(ids.filter((other) => other !== appId))}>
                    Remove
                  </button>
                </li>
              ))}
            </ul>
          )}
          <select
            id={id}
            value=""
            onChange={(event) => {
              if (event.target.value !== "") void save([...ids, event.target.value]);
            }}
          >
            <option value="">Add an application…</option>
            {candidates.map((app) => (
              <option key={app.id} value={app.id}>
                {app.name}
              </option>
            ))}
          </select>
        </div>
      )}
    </Field>
  );
}

export function MeetingDetectionTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const [apps, setApps] = useState<InstalledApp[]>([]);
  const [listError, setListError] = useState<string | null>(null);
  const save = (section: "notification" | "general", changes: Record<string, unknown>) => run(Object.keys(changes)[0]!, saveSection(section, changes), "Saved.", "Could not save the setting");
  useEffect(() => {
    let active = true;
    Promise.all([detectCommands.listInstalledApplications(), detectCommands.listMicUsingApplications().catch(() => [])]).then(
      ([installed, micUsers]) => active && setApps(pickableApps(installed, micUsers)),
      (error: unknown) => active && setListError(`The applications could not be listed: ${errorText(error)}.`),
    );
    return () => {
      active = false;
    };
  }, []);
  const detect = member<boolean>(document, "notification", "detect");
  const threshold = member<number>(document, "notification", "mic_active_threshold");
  return (
    <section aria-labelledby="detection-heading" className="settings-section">
      <h2 id="detection-heading" className="visually-hidden">Meeting detection</h2>
      <Toggle
        label="Offer to take notes when a meeting starts"
        hint="Brevanto notices when another application uses your microphone."
        checked={detect}
        notice={noticeFor("detect")}
        onChange={(value) => save("notification", { detect: value })}
      />
      <Field label="Wait before offering (seconds)" hint="How long an application must use the microphone first." notice={noticeFor("mic_active_threshold")}>
        {(id) => (
          <input
            id={id}
            type="number"
            min={0}
            max={3600}
            step={1}
            disabled={!detect}
            defaultValue={threshold}
            key={threshold}
            onBlur={(event) => {
              const value = Number(event.target.value);
              if (event.target.value.trim() === "" || !Number.isInteger(value) || value < 0 || value > 3600) {
                event.target.value = String(threshold);
                void run("mic_active_threshold", Promise.reject(new Error("it takes whole seconds from 0 to 3600")), "", "The wait was not changed");
                return;
              }
              if (value !== threshold) void save("notification", { mic_active_threshold: value });
            }}
          />
        )}
      </Field>
      <Toggle
        label="Respect Do Not Disturb"
        hint="Brevanto cannot read Do Not Disturb on Linux; your desktop's notification server, when there is one, applies its own to the offer."
        checked={member<boolean>(document, "notification", "respect_dnd")}
        disabled={!detect}
        notice={noticeFor("respect_dnd")}
        onChange={(value) => save("notification", { respect_dnd: value })}
      />
      {listError && <p className="error-text" role="alert">{listError}</p>}
      <AppList label="Never offer for" hint="Applications whose use of the microphone is no meeting." field="ignored_platforms" ids={ignoredPlatforms(document)} apps={apps} run={run} notice={noticeFor("ignored_platforms")} />
      <AppList label="Always offer for" hint="Applications Brevanto would otherwise leave out." field="included_platforms" ids={includedPlatforms(document)} apps={apps} run={run} notice={noticeFor("included_platforms")} />
      <Toggle
        label="Stop recording when the meeting ends"
        hint="A recording started for a detected meeting stops when the meeting application lets go of the microphone."
        checked={member<boolean>(document, "general", "auto_stop_meetings")}
        notice={noticeFor("auto_stop_meetings")}
        onChange={(value) => save("general", { auto_stop_meetings: value })}
      />
      <Toggle
        label="Keep the meeting chat"
        hint="While recording, save the meeting application's chat messages with the session."
        checked={member<boolean>(document, "general", "capture_meeting_chat")}
        notice={noticeFor("capture_meeting_chat")}
        onChange={(value) => save("general", { capture_meeting_chat: value })}
      />
      <Toggle
        label="Record scheduled meetings"
        hint="When a timed meeting of a calendar you switched on begins and nothing is being recorded, Brevanto starts recording it."
        checked={member<boolean>(document, "general", "auto_start_scheduled_meetings")}
        notice={noticeFor("auto_start_scheduled_meetings")}
        onChange={(value) => save("general", { auto_start_scheduled_meetings: value })}
      />
      <Toggle
        label="Join scheduled meetings"
        hint="When such a meeting begins, its meeting link opens in your browser."
        checked={member<boolean>(document, "general", "auto_join_scheduled_meetings")}
        notice={noticeFor("auto_join_scheduled_meetings")}
        onChange={(value) => save("general", { auto_join_scheduled_meetings: value })}
      />
    </section>
  );
}
