// The main window's calendar refresh while signed in (see refresh.ts).

import { useEffect, useRef } from "react";
import { useDatePrefs } from "../data/dates";
import { refreshWhileSignedIn } from "./refresh";

export function CalendarFollower() {
  const prefs = useDatePrefs();
  const zone = useRef(prefs.timeZone);
  zone.current = prefs.timeZone;
  useEffect(() => refreshWhileSignedIn(() => zone.current), []);
  return null;
}
