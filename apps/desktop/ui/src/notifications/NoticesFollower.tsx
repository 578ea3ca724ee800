import { useEffect } from "react";
import { startWindowNotices } from "./window-notices";

/** The main window shows notices, answers them and records detected meetings. */
export function NoticesFollower() {
  useEffect(() => startWindowNotices().stop, []);
  return null;
}
