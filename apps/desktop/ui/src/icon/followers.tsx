// What the main window tells the icon plugin: the icon chosen in Settings, again at each change of
// the appearance, and a recording mark while a capture is active. Failures are only logged.

import { useEffect, useRef } from "react";
import { iconCommands } from "../bindings";
import { useCapture } from "../capture/controller";
import { member, useSettings } from "../data/settings";
import { themeChoice } from "../theme";

/** The icon's name from `general.app_icon`, "default" when it is unset or no text. */
function appIconName(value: unknown): string {
  return typeof value === "string" && value !== "" ? value : "default";
}

function DockIconFollower() {
  const [settings] = useSettings();
  const ready = settings.status === "ready";
  const choice = ready ? themeChoice(member(settings.document, "general", "theme")) : null;
  const icon = ready ? appIconName(member(settings.document, "general", "app_icon")) : null;
  useEffect(() => {
    if (icon === null) return;
    iconCommands.setDockIcon(icon).catch((reason: unknown) => console.warn("The application icon was not set", reason));
  }, [choice, icon]);
  return null;
}

/** True when a capture becomes active (starting counts), false when it ends; nothing at rest. */
function RecordingIndicatorFollower() {
  const active = useCapture().phase !== "idle";
  const shown = useRef(false);
  useEffect(() => {
    if (active === shown.current) return;
    shown.current = active;
    iconCommands.setRecordingIndicator(active).catch((reason: unknown) => console.warn("The recording mark was not set", reason));
  }, [active]);
  return null;
}

export function IconFollower() {
  return (
    <>
      <DockIconFollower />
      <RecordingIndicatorFollower />
    </>
  );
}
