// The main window's incoming links: sign-in callbacks to the sign-in flow, integration callbacks to
// the connections, the onboarding demo's end to
// the onboarding page while it shows, share-opens to a notice.

import { useEffect } from "react";
import { handleAuthCallback } from "../account/sign-in-flow";
import { handleIntegrationCallback } from "../connections/connect-flow";
import { followIncomingLinks, ONBOARDING_DEMO_COMPLETE, setLinkNotice, SHARED_NOTES_UNSUPPORTED } from "./incoming";

export function LinksFollower() {
  useEffect(
    () =>
      followIncomingLinks({
        auth: (search) => void handleAuthCallback(search),
        integration: (search) => void handleIntegrationCallback(search),
        onboardingDemoComplete: () => window.dispatchEvent(new Event(ONBOARDING_DEMO_COMPLETE)),
        shareOpen: () => setLinkNotice(SHARED_NOTES_UNSUPPORTED),
      }),
    [],
  );
  return null;
}
