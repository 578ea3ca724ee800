// The main window's calendar refresh while signed in (see refresh.ts).

import { useEffect, useRef } from "react";
import { useAccount } from "../account/account";
import { useDatePrefs } from "../data/dates";
import { startCalendarRefresh } from "./refresh";

export function CalendarFollower() {
  const account = useAccount();
  const prefs = useDatePrefs();
  const zone = useRef(prefs.timeZone);
  zone.current = prefs.timeZone;
  const signedIn = account.status === "signed-in";
  useEffect(() => (signedIn ? startCalendarRefresh(() => zone.current) : undefined), [signedIn]);
  return null;
}
