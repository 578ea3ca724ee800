// The main window's account: read at load, and the sign-in callbacks the back end sends.

import { useEffect } from "react";
import { deeplink2Events } from "../bindings";
import { loadAccount } from "./account";
import { handleAuthCallback } from "./sign-in-flow";

export function AccountFollower() {
  useEffect(() => {
    void loadAccount();
    return deeplink2Events.deepLinkEvent((event) => {
      if (event.payload.to === "/auth/callback") void handleAuthCallback(event.payload.search);
    });
  }, []);
  return null;
}
