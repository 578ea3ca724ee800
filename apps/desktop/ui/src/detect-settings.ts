// What the main window tells meeting detection (plugin `detect`) of the user's notification settings:
// whether to respect do-not-disturb, the application ids to leave out and to take in (kept as texts
// holding JSON arrays, parsed here), and how many seconds an application must hold the microphone.
// Each is sent at start and again whenever it changes; failures are logged and the window carries on.

import { detectCommands } from "./bindings";
import { ignoredPlatforms, includedPlatforms, member, type SettingsDocument } from "./data/settings";
import { changePublisher } from "./tray-publishers";

export interface DetectSettings {
  respectDnd: boolean;
  ignored: string[];
  included: string[];
  thresholdSecs: number;
}

const DEFAULT_THRESHOLD_SECS = 15;

/** The settings as the plugin takes them; a threshold that is no whole number of seconds reads as 15. */
export function detectSettings(document: SettingsDocument): DetectSettings {
  const threshold = member<number>(document, "notification", "mic_active_threshold");
  return {
    respectDnd: member<boolean>(document, "notification", "respect_dnd"),
    ignored: ignoredPlatforms(document),
    included: includedPlatforms(document),
    thresholdSecs: Number.isSafeInteger(threshold) && threshold >= 0 ? threshold : DEFAULT_THRESHOLD_SECS,
  };
}

export interface DetectBridge {
  setRespectDoNotDisturb: (enabled: boolean) => Promise<unknown>;
  setIgnoredBundleIds: (bundleIds: string[]) => Promise<unknown>;
  setIncludedBundleIds: (bundleIds: string[]) => Promise<unknown>;
  setMicActiveThreshold: (secs: number) => Promise<unknown>;
}

/** Sends the settings to the plugin, each value only when it differs from the one sent last. */
export function detectPublisher(bridge: DetectBridge = detectCommands): (settings: DetectSettings) => void {
  const respectDnd = changePublisher(bridge.setRespectDoNotDisturb, "[detect] failed to set do-not-disturb");
  const ignored = changePublisher(bridge.setIgnoredBundleIds, "[detect] failed to set the ignored applications");
  const included = changePublisher(bridge.setIncludedBundleIds, "[detect] failed to set the included applications");
  const threshold = changePublisher(bridge.setMicActiveThreshold, "[detect] failed to set the microphone threshold");
  return (settings) => {
    respectDnd(settings.respectDnd);
    ignored(settings.ignored);
    included(settings.included);
    threshold(settings.thresholdSecs);
  };
}
