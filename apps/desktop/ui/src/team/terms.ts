// The team's terms: the statement this build shows, its acceptance kept in `general.terms_accepted`
// (the version), and the report of that acceptance to the team backend once the device is enrolled,
// kept in `general.terms_reported` when the backend took it. A report that fails is tried again at
// the next start.

import { brevantoCommands } from "../bindings";
import { member, saveSection, type SettingsDocument } from "../data/settings";

export const TERMS_VERSION = "1";
export const TERMS_STATEMENT =
  "When you join a team, the recordings you make on this computer are uploaded to your team's storage, " +
  "where your team's administrators can reach them. Teammates can invite you to record calls you share with them; " +
  "nothing is recorded unless you accept.";

/** When the terms were accepted in this run; a report after a restart gives its own time instead. */
let acceptedAt: string | null = null;

export function termsAccepted(document: SettingsDocument): boolean {
  return member<string>(document, "general", "terms_accepted") === TERMS_VERSION;
}

export async function acceptTermsNow(): Promise<SettingsDocument> {
  const saved = await saveSection("general", { terms_accepted: TERMS_VERSION });
  acceptedAt = new Date().toISOString();
  return saved;
}

/** Whether an accepted version has not reached the backend yet. */
export function termsReportDue(document: SettingsDocument): boolean {
  const accepted = member<string>(document, "general", "terms_accepted");
  return accepted !== "" && member<string>(document, "general", "terms_reported") !== accepted;
}

let running: Promise<boolean> | null = null;

/**
 * Reports the accepted version when it is due (one report at a time); resolves true once the backend
 * has it, false when nothing was due or the report failed (logged).
 */
export function reportTerms(document: SettingsDocument, commands = brevantoCommands): Promise<boolean> {
  if (!termsReportDue(document)) return Promise.resolve(false);
  running ??= (async () => {
    const version = member<string>(document, "general", "terms_accepted");
    const answer = await commands.acceptTerms(version, TERMS_STATEMENT, acceptedAt ?? new Date().toISOString());
    if (answer.status === "error") {
      console.warn("The team's terms were not reported", answer.error);
      return false;
    }
    await saveSection("general", { terms_reported: version });
    return true;
  })()
    .catch((reason: unknown) => {
      console.warn("The team's terms were not reported", reason);
      return false;
    })
    .finally(() => {
    running = null;
  });
  return running;
}
