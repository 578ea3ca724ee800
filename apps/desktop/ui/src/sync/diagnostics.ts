// The console lines of sync. Each begins with "[rezavoviv]", the prefix under which the back end keeps
// the first 200 characters of a forwarded console line in its log (the other console arguments are only
// counted there), so the sentence carries what the log should say; a detail follows as its own argument.

export const SYNC_DIAGNOSTIC_PREFIX = "[rezavoviv]";

type ConsoleSink = Pick<Console, "info" | "warn" | "error">;

function line(message: string): string {
  return `${SYNC_DIAGNOSTIC_PREFIX} ${message}`;
}

/** A detail as text a log can keep: an Error's message, a string as it is, anything else as JSON. */
export function detailText(detail: unknown): string {
  if (detail instanceof Error) return detail.message;
  if (typeof detail === "string") return detail;
  try {
    return JSON.stringify(detail) ?? String(detail);
  } catch {
    return String(detail);
  }
}

type Level = "info" | "warn" | "error";

function logAt(level: Level) {
  return (message: string, detail?: unknown, sink: ConsoleSink = console): void => {
    if (detail === undefined) sink[level](line(message));
    else sink[level](line(`${message}: ${detailText(detail)}`), detail);
  };
}

/** Sync's console lines; never give them a key, a token or a note's text. */
export const syncLog = { info: logAt("info"), warn: logAt("warn"), error: logAt("error") };
