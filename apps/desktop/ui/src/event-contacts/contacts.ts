// Contacts from a calendar event: its attendees (`events.participants_json`) as the model's candidates,
// the model's answer read strictly, and the ticked suggestions made into people (and, for the event's
// session the suggestions were asked from, its participants with `source` "calendar").

import type { EventContactCandidate, EventContactUser } from "../bindings";
import type { Statement } from "../data/db";
import { createPersonStatements } from "../data/people";
import { NOW_SQL } from "../data/sessions";

export interface Suggestion {
  name: string;
  /** Lower case, or null when the event names the person without an address. */
  email: string | null;
}

export interface ContactsReading {
  suggestions: Suggestion[];
  /** Entries left out: not of the answer's shape, an address no attendee has, the user, the organiser, a repeat. */
  dropped: number;
}

export const NOT_CONTACTS = "The model's answer is not the list of contacts it was asked for.";

const record = (value: unknown): Record<string, unknown> | null => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null);
const optionalText = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);
const flag = (value: unknown): boolean => value === true || value === 1;

/**
 * The attendees as candidates. Each entry may carry `name`, `email`, `is_current_user` (or
 * `isCurrentUser`) and `is_organizer` (or `isOrganizer`, or the role "chair"); a list, or an object
 * with `attendees` and an `organizer`. Repeated addresses are listed once.
 */
export function eventCandidates(participantsJson: string | null): EventContactCandidate[] {
  let parsed: unknown;
  try {
    parsed = participantsJson ? JSON.parse(participantsJson) : [];
  } catch {
    return [];
  }
  const holder = record(parsed);
  const entries: unknown[] = Array.isArray(parsed) ? parsed : Array.isArray(holder?.attendees) ? (holder.attendees as unknown[]) : [];
  const organizer = record(holder?.organizer);
  const organizerEmail = optionalText(organizer?.email)?.toLowerCase() ?? null;
  const seen = new Set<string>();
  const candidates: EventContactCandidate[] = [];
  const add = (entry: Record<string, unknown>, isOrganizer: boolean) => {
    const email = optionalText(entry.email);
    const key = email?.toLowerCase();
    if (key !== undefined && seen.has(key)) return;
    if (key !== undefined) seen.add(key);
    candidates.push({
      name: optionalText(entry.name),
      email,
      isCurrentUser: flag(entry.is_current_user ?? entry.isCurrentUser),
      isOrganizer: isOrganizer || flag(entry.is_organizer ?? entry.isOrganizer) || entry.role === "chair" || (key !== undefined && key === organizerEmail),
    });
  };
  if (organizer) add(organizer, true);
  for (const entry of entries) {
    const attendee = record(entry);
    if (attendee) add(attendee, false);
  }
  return candidates;
}

/** Whether "Suggest contacts" has anyone to ask about: the event lists at least one attendee. */
export function offersContactSuggestions(participantsJson: string | null): boolean {
  return eventCandidates(participantsJson).length > 0;
}

export function eventContactUser(title: string, description: string, candidates: EventContactCandidate[]): EventContactUser {
  return { title: title.trim() === "" ? null : title, description: description.trim() === "" ? null : description, candidates };
}

/**
 * The answer read strictly: exactly {"contacts": [...]} (a fenced block around it allowed), each
 * contact exactly `name` (text), `email` and `companyName` (text or null). A contact with other keys
 * or other types, an address that is no attendee's, the user or the organiser, or one repeated, is
 * left out and counted.
 */
export function readContacts(answer: string, candidates: readonly EventContactCandidate[]): ContactsReading {
  const fenced = /^\s*```[a-z]*\s*\n([\s\S]*?)\n?```\s*$/i.exec(answer);
  let parsed: unknown;
  try {
    parsed = JSON.parse(fenced ? fenced[1]! : answer);
  } catch {
    throw new Error(NOT_CONTACTS);
  }
  const top = record(parsed);
  if (!top || Object.keys(top).length !== 1 || !Array.isArray(top.contacts)) throw new Error(NOT_CONTACTS);
  const byEmail = new Map(candidates.filter((candidate) => candidate.email).map((candidate) => [candidate.email!.toLowerCase(), candidate]));
  const seen = new Set<string>();
  const suggestions: Suggestion[] = [];
  let dropped = 0;
  for (const entry of top.contacts) {
    const contact = record(entry);
    const keys = contact ? Object.keys(contact).sort().join(",") : "";
    const name = contact && typeof contact.name === "string" ? contact.name.trim() : "";
    const email = contact?.email;
    const company = contact?.companyName;
    if (keys !== "companyName,email,name" || name === "" || (email !== null && typeof email !== "string") || (company !== null && typeof company !== "string")) {
      dropped++;
      continue;
    }
    const address = typeof email === "string" && email.trim() !== "" ? email.trim().toLowerCase() : null;
    const candidate = address === null ? undefined : byEmail.get(address);
    const key = address ?? `name:${name.toLowerCase()}`;
    if ((address !== null && (!candidate || candidate.isCurrentUser || candidate.isOrganizer)) || seen.has(key)) {
      dropped++;
      continue;
    }
    seen.add(key);
    suggestions.push({ name, email: address });
  }
  return { suggestions, dropped };
}

/**
 * A ticked suggestion as statements: the person made unless one with the address lives already, then
 * added to the event's session as a "calendar" participant unless they take part already.
 */
export function contactStatements(suggestion: Suggestion, personId: string, workspaceId: string, sessionId: string | null, participantId: string): Statement[] {
  const statements: Statement[] = [];
  const existing = suggestion.email === null ? null : "(SELECT id FROM humans WHERE lower(email) = ? AND deleted_at IS NULL ORDER BY created_at, id LIMIT 1)";
  if (existing === null) statements.push(...createPersonStatements({ name: suggestion.name, email: "" }, personId, "", workspaceId));
  else
    statements.push({
      sql: `INSERT INTO main.humans (id, workspace_id, name, email, created_at, updated_at) SELECT ?, ?, ?, ?, ${NOW_SQL}, ${NOW_SQL} WHERE NOT EXISTS ${existing}`,
      params: [personId, workspaceId, suggestion.name, suggestion.email, suggestion.email],
    });
  if (sessionId !== null) {
    const human = existing === null ? "?" : `COALESCE(${existing}, ?)`;
    statements.push({
      sql:
        "INSERT INTO main.session_participants (id, workspace_id, owner_user_id, session_id, human_id, display_name, email, source, created_at, updated_at) " +
        `SELECT ?, s.workspace_id, s.owner_user_id, s.id, h.id, h.name, h.email, 'calendar', ${NOW_SQL}, ${NOW_SQL} ` +
        `FROM sessions s JOIN humans h ON h.id = ${human} AND h.deleted_at IS NULL WHERE s.id = ? AND s.deleted_at IS NULL ` +
        "AND NOT EXISTS (SELECT 1 FROM session_participants p WHERE p.session_id = s.id AND p.human_id = h.id AND p.deleted_at IS NULL AND p.source <> 'excluded')",
      params: [participantId, ...(existing === null ? [personId] : [suggestion.email, personId]), sessionId],
    });
  }
  return statements;
}
