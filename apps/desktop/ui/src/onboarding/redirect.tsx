// The main window opens on the onboarding while the back end says it is still needed (a first launch,
// or a start with onboarding asked for).

import { useEffect } from "react";
import { appCommands } from "../bindings";
import { navigate } from "../routes";

export const ONBOARDING_PATH = "/app/onboarding";

export function OnboardingRedirect() {
  useEffect(() => {
    let active = true;
    appCommands.getOnboardingNeeded().then(
      (needed) => {
        if (active && needed && window.location.pathname !== ONBOARDING_PATH) navigate(ONBOARDING_PATH, { replace: true });
      },
      (reason: unknown) => console.warn("Could not tell whether onboarding is needed", reason),
    );
    return () => {
      active = false;
    };
  }, []);
  return null;
}
