import { useEffect, useMemo, useState } from "react";
import { useCapture } from "../capture/controller";
import { useDatePrefs } from "../data/dates";
import { useLiveQuery } from "../data/db";
import { shownTitleSql } from "../data/sessions";
import { member, useSettings } from "../data/settings";
import { useAppLock } from "../lock/shared";
import { msUntilNextDay, SCHEDULE_SQL, trayPublishers, trayRecordingTitle, trayScheduleEvents, type EventRow } from "../tray-publishers";

/**
 * The main window keeps the tray up to date: the schedule (again at the next day change while the
 * window is visible, and on focus or visibility changes), the recorded session's title, and the icon's
 * visibility as the settings had it at load (the setting's toggle applies later changes).
 */
export function TrayFollower() {
  const publishers = useMemo(() => trayPublishers(), []);
  const [settings] = useSettings();
  const prefs = useDatePrefs();
  const capture = useCapture();

  const showIcon = settings.status === "ready" ? member<boolean>(settings.document, "general", "show_tray_icon") : null;
  const [iconApplied, setIconApplied] = useState(false);
  useEffect(() => {
    if (showIcon === null || iconApplied) return;
    setIconApplied(true);
    publishers.iconVisible(showIcon);
  }, [showIcon, iconApplied, publishers]);

  const [tick, setTick] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      if (document.visibilityState !== "visible") return;
      timer = setTimeout(() => {
        setTick((n) => n + 1);
        arm();
      }, msUntilNextDay(Date.now(), prefs.timeZone));
    };
    const recompute = () => {
      setTick((n) => n + 1);
      arm();
    };
    arm();
    window.addEventListener("focus", recompute);
    document.addEventListener("visibilitychange", recompute);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", recompute);
      document.removeEventListener("visibilitychange", recompute);
    };
  }, [prefs.timeZone]);

  const events = useLiveQuery<EventRow & Record<string, unknown>>(SCHEDULE_SQL);
  useEffect(() => {
    if (events.status === "ready") publishers.schedule(trayScheduleEvents(events.rows, Date.now(), prefs));
    else if (events.status === "error") console.error("[tray] failed to publish schedule", events.message);
  }, [events, prefs, tick, publishers]);

  const session = useLiveQuery<{ title: string }>(`SELECT ${shownTitleSql()} AS title FROM sessions WHERE id = ?`, [capture.sessionId ?? ""]);
  const sessionTitle = session.status === "ready" ? (session.rows[0]?.title ?? null) : null;
  // While the app is locked the tray names no session.
  const locked = useAppLock().locked;
  const recordingTitle = trayRecordingTitle(capture.phase, locked ? null : sessionTitle);
  useEffect(() => publishers.recordingTitle(recordingTitle), [recordingTitle, publishers]);
  return null;
}
