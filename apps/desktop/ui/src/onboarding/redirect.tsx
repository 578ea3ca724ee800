// The main window opens on the onboarding while the back end says it is still needed (a first launch,
// or a start with onboarding asked for). Its pages wait for that answer, so that a first launch does
// not show the session list for a moment before the onboarding.

import { useEffect, useState, type ReactNode } from "react";
import { appCommands } from "../bindings";
import { navigate } from "../routes";

export const ONBOARDING_PATH = "/app/onboarding";

export function OnboardingGate({ children }: { children: ReactNode }) {
  const [asked, setAsked] = useState(false);
  useEffect(() => {
    let active = true;
    appCommands.getOnboardingNeeded().then(
      (needed) => {
        if (!active) return;
        if (needed && window.location.pathname !== ONBOARDING_PATH) navigate(ONBOARDING_PATH, { replace: true });
        setAsked(true);
      },
      (reason: unknown) => {
        // Without an answer the window opens as after an onboarding; the user can still reach Settings.
        console.warn("Could not tell whether onboarding is needed", reason);
        if (active) setAsked(true);
      },
    );
    return () => {
      active = false;
    };
  }, []);
  return asked ? <>{children}</> : null;
}
