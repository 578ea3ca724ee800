// Settings > Privacy: the app lock. Offered only where the system can confirm the user; changing it
// asks for that confirmation first.

import { useEffect, useState } from "react";
import { localAuthCommands } from "../../bindings";
import { member, saveSection, type SettingsDocument } from "../../data/settings";
import { CHANGE_LOCK_REASON, NOT_CONFIRMED } from "../../lock/app-lock";
import { errorText, Toggle, useNotice } from "./controls";

export function PrivacyTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const [available, setAvailable] = useState<boolean | null>(null);
  useEffect(() => {
    let active = true;
    localAuthCommands.available().then(
      (answer) => active && setAvailable(answer),
      (error: unknown) => {
        console.warn("Device authentication could not be asked for", errorText(error));
        if (active) setAvailable(false);
      },
    );
    return () => {
      active = false;
    };
  }, []);
  const change = (value: boolean) =>
    run(
      "lock_app",
      localAuthCommands.authenticate(CHANGE_LOCK_REASON).then((confirmed) => {
        if (!confirmed) throw new Error(NOT_CONFIRMED);
        return saveSection("general", { lock_app: value });
      }),
      value ? "Saved. Brevanto locks when you hide its window." : "Saved. Brevanto no longer locks.",
      "The app lock was not changed",
    );
  return (
    <section aria-labelledby="privacy-heading" className="settings-section">
      <h2 id="privacy-heading" className="visually-hidden">Privacy</h2>
      {available === null ? (
        <p className="muted" role="status">Checking whether this computer can confirm it is you…</p>
      ) : available ? (
        <Toggle
          label="Lock Brevanto when its window is hidden"
          hint="Opening it again asks your computer's password or other sign-in; the floating bar and the tray then name no session."
          checked={member<boolean>(document, "general", "lock_app")}
          notice={noticeFor("lock_app")}
          onChange={change}
        />
      ) : (
        <p className="muted">This computer cannot confirm who you are (no authentication agent answers), so Brevanto cannot lock itself.</p>
      )}
    </section>
  );
}
