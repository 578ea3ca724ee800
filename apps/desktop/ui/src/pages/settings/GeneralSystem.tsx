// Settings > General: launch at login, pausing media while recording, the tray icon, and how dates and
// times are shown. No crash reports are sent by this build, so none are offered.

import { useEffect, useState } from "react";
import { autostartCommands, crvnTrayCommands, transcriptionCommands } from "../../bindings";
import { timeZoneChoices, WEEK_STARTS } from "../../data/dates";
import { member, saveSection, useSettings, type SettingsDocument } from "../../data/settings";
import { Field, Toggle, type Notice, type Run } from "./controls";
import { userErrorText } from "../../command-errors";

/** A switch whose truth is a back-end answer (null while it is asked, or when it could not be). */
function useAnswer(ask: () => Promise<boolean>): [boolean | null, (value: boolean) => void, string | null] {
  const [value, setValue] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let active = true;
    ask().then(
      (answer) => active && setValue(answer),
      (reason: unknown) => active && setError(userErrorText(reason)),
    );
    return () => {
      active = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return [value, setValue, error];
}

const WEEK_START_NAMES: Record<(typeof WEEK_STARTS)[number], string> = { monday: "Monday", sunday: "Sunday", saturday: "Saturday" };

export function GeneralSystem({ document, noticeFor, run }: { document: SettingsDocument; noticeFor: (field: string) => Notice; run: Run }) {
  const [autostart, setAutostart, autostartError] = useAnswer(autostartCommands.isEnabled);
  const save = (changes: Record<string, unknown>) => saveSection("general", changes);
  const timeZone = member<string | null>(document, "general", "timezone");
  const weekStart = member<string | null>(document, "general", "week_start");
  return (
    <>
      <Toggle
        label="Open Brevanto when you log in"
        checked={autostart ?? member<boolean>(document, "general", "autostart")}
        disabled={autostart === null && autostartError === null}
        notice={noticeFor("autostart") ?? (autostartError ? { kind: "error", text: `Could not tell whether Brevanto opens at login: ${autostartError}.` } : null)}
        onChange={(value) =>
          run(
            "autostart",
            (value ? autostartCommands.enable() : autostartCommands.disable()).then(() => {
              setAutostart(value);
              return save({ autostart: value });
            }),
            value ? "Brevanto opens when you log in." : "Brevanto no longer opens when you log in.",
            "Could not change the login setting",
          )
        }
      />
      <Toggle
        label="Pause media while recording"
        hint="Music and videos playing in other apps pause when a recording starts."
        checked={member<boolean>(document, "general", "auto_pause_media")}
        notice={noticeFor("auto_pause_media")}
        onChange={(value) =>
          run(
            "auto_pause_media",
            save({ auto_pause_media: value }).then(() => transcriptionCommands.setMediaPauseEnabled(value)),
            "Saved.",
            "Could not change the media setting",
          )
        }
      />
      <Toggle
        label="Show tray icon"
        hint="Today's meetings in the tray, where Brevanto keeps running when you close its window. Without the icon (switched off, or on a desktop that shows no tray), closing the window quits Brevanto."
        checked={member<boolean>(document, "general", "show_tray_icon")}
        notice={noticeFor("show_tray_icon")}
        onChange={(value) =>
          run(
            "show_tray_icon",
            save({ show_tray_icon: value }).then(() => crvnTrayCommands.setTrayIconVisible(value)),
            "Saved.",
            "Could not change the tray icon",
          )
        }
      />
      <Toggle
        label="Show folders in the sidebar"
        checked={member<boolean>(document, "general", "sidebar_show_folder")}
        notice={noticeFor("sidebar_show_folder")}
        onChange={(value) => run("sidebar_show_folder", save({ sidebar_show_folder: value }), "Saved.", "Could not save the setting")}
      />
      <Toggle
        label="Show tags in the sidebar"
        checked={member<boolean>(document, "general", "sidebar_show_tags")}
        notice={noticeFor("sidebar_show_tags")}
        onChange={(value) => run("sidebar_show_tags", save({ sidebar_show_tags: value }), "Saved.", "Could not save the setting")}
      />
      <Toggle
        label="Use the 24-hour clock"
        checked={member<boolean>(document, "general", "use_24_hour_time")}
        notice={noticeFor("use_24_hour_time")}
        onChange={(value) => run("use_24_hour_time", save({ use_24_hour_time: value }), "Saved.", "Could not save the setting")}
      />
      <Field label="Time zone" hint="Dates and times are shown in this time zone." notice={noticeFor("timezone")}>
        {(id) => (
          <select id={id} value={timeZone ?? ""} onChange={(event) => run("timezone", save({ timezone: event.target.value || null }), "Saved.", "Could not save the time zone")}>
            <option value="">The system's time zone</option>
            {timeZoneChoices(timeZone).map((zone) => (
              <option key={zone} value={zone}>
                {zone.replaceAll("_", " ")}
              </option>
            ))}
          </select>
        )}
      </Field>
      <Field label="First day of the week" notice={noticeFor("week_start")}>
        {(id) => (
          <select id={id} value={weekStart ?? ""} onChange={(event) => run("week_start", save({ week_start: event.target.value || null }), "Saved.", "Could not save the setting")}>
            <option value="">As your language has it</option>
            {WEEK_STARTS.map((day) => (
              <option key={day} value={day}>
                {WEEK_START_NAMES[day]}
              </option>
            ))}
          </select>
        )}
      </Field>
    </>
  );
}

/** The capture runtime forgets the media switch at every start: the window hands it over at start and on change. */
export function MediaPauseFollower() {
  const [settings] = useSettings();
  const enabled = settings.status === "ready" ? member<boolean>(settings.document, "general", "auto_pause_media") : null;
  useEffect(() => {
    if (enabled === null) return;
    transcriptionCommands.setMediaPauseEnabled(enabled).catch((error: unknown) => console.warn("could not hand the media pause setting over", String(error)));
  }, [enabled]);
  return null;
}
