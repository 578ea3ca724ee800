import { useEffect, useMemo } from "react";
import { useSettings } from "../data/settings";
import { detectPublisher, detectSettings } from "../detect-settings";

/** The main window keeps meeting detection's settings in step with the settings document. */
export function DetectFollower() {
  const publish = useMemo(() => detectPublisher(), []);
  const [settings] = useSettings();
  useEffect(() => {
    if (settings.status === "ready") publish(detectSettings(settings.document));
  }, [settings, publish]);
  return null;
}
