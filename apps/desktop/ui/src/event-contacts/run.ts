// "Suggest contacts": the event's metadata and attendees rendered into the event-contact prompts, the
// model asked, its answer read; then the ticked suggestions written in one transaction.

import type { EventContactCandidate, Template } from "../bindings";
import { execute, executeTransaction, type DbBridge } from "../data/db";
import type { SettingsDocument } from "../data/settings";
import { boundWorkspaceId } from "../data/workspace";
import { uuidV4 } from "../ids";
import { complete, llmChoice, type CompletionDeps } from "../llm/complete";
import { failureSentence } from "../llm/errors";
import { contactStatements, eventCandidates, eventContactUser, readContacts, type ContactsReading, type Suggestion } from "./contacts";

export interface ContactDeps {
  db: DbBridge;
  render: (tpl: Template) => Promise<string>;
  llm: CompletionDeps;
}

interface EventRow extends Record<string, unknown> {
  title: string;
  description: string;
  participants_json: string | null;
}

const EVENT_SQL = "SELECT title, description, participants_json FROM events WHERE id = ? AND deleted_at IS NULL";

export interface EventSuggestions extends ContactsReading {
  candidates: EventContactCandidate[];
}

export async function suggestContacts(eventId: string, document: SettingsDocument, deps: ContactDeps, signal?: AbortSignal): Promise<EventSuggestions> {
  const choice = llmChoice(document);
  if ("missing" in choice) throw new Error(choice.missing);
  const [event] = await execute<EventRow>(EVENT_SQL, [eventId], deps.db);
  if (!event) throw new Error("This event no longer exists.");
  const candidates = eventCandidates(event.participants_json);
  if (candidates.length === 0) throw new Error("This event lists no attendees.");
  const [system, user] = await Promise.all([
    deps.render({ eventContactSystem: {} }),
    deps.render({ eventContactUser: eventContactUser(event.title, event.description, candidates) }),
  ]);
  let key = "";
  let answer: string;
  try {
    answer = await complete({ choice, system, user, signal }, deps.llm, (read) => (key = read));
  } catch (error) {
    throw new Error(failureSentence(error, choice.model, key));
  }
  return { ...readContacts(answer, candidates), candidates };
}

/** Makes the chosen people (an address known already is that person) and the session's participants. */
export async function addContacts(sessionId: string, chosen: readonly Suggestion[], db: DbBridge): Promise<void> {
  if (chosen.length === 0) return;
  const workspace = await boundWorkspaceId(db);
  await executeTransaction(
    chosen.flatMap((suggestion) => contactStatements(suggestion, uuidV4(), workspace, sessionId, uuidV4())),
    db,
  );
}
