// What the chat's model is told: the system prompt (with the instructions of the meeting's folder) and,
// for a meeting's conversation, the meeting itself as a context block.

import type { RenderedTranscriptSegment, RenderTranscriptRequest, SessionContext, Template } from "../bindings";
import { execute, type DbBridge } from "../data/db";
import { datePrefs, formatDateTime } from "../data/dates";
import { member, type SettingsDocument } from "../data/settings";
import { sessionSegments } from "../exports/session-transcript";
import { participants, userNote } from "../notes/generate";

export const FOLDER_INSTRUCTIONS_HEADING = "\n\n# Folder Instructions\n\n";

export interface ContextDeps {
  db: DbBridge;
  render: (tpl: Template) => Promise<string>;
  renderSegments: (request: RenderTranscriptRequest) => Promise<RenderedTranscriptSegment[]>;
}

interface SessionFacts extends Record<string, unknown> {
  title: string;
  started_at: string;
  created_at: string;
  folder_path: string;
  event_title: string | null;
}

const SESSION_SQL =
  "SELECT s.title, s.started_at, s.created_at, s.folder_path, e.title AS event_title FROM sessions s " +
  "LEFT JOIN events e ON e.id = s.event_id AND s.event_id != '' WHERE s.id = ? AND s.deleted_at IS NULL";

/** The newest generated note's Markdown, or null. */
async function newestGenerated(sessionId: string, db: DbBridge): Promise<string | null> {
  const [row] = await execute<{ body: string }>(
    "SELECT body FROM session_documents WHERE session_id = ? AND kind IN ('summary', 'template_output') AND deleted_at IS NULL AND trim(body) != '' ORDER BY updated_at DESC, id LIMIT 1",
    [sessionId],
    db,
  );
  return row ? row.body : null;
}

async function meetingChat(sessionId: string, db: DbBridge): Promise<string | null> {
  const [row] = await execute<{ body: string }>(
    "SELECT body FROM session_documents WHERE session_id = ? AND kind = 'meeting_chat' AND deleted_at IS NULL ORDER BY created_at LIMIT 1",
    [sessionId],
    db,
  );
  return row && row.body.trim() !== "" ? row.body : null;
}

/** One meeting as the context block and the search results carry it. */
export async function sessionContext(sessionId: string, document: SettingsDocument, deps: ContextDeps): Promise<SessionContext> {
  const [session] = await execute<SessionFacts>(SESSION_SQL, [sessionId], deps.db);
  if (!session) throw new Error("This session no longer exists.");
  const [enhanced, raw, chat, segments, people] = await Promise.all([
    newestGenerated(sessionId, deps.db),
    userNote(sessionId, deps.db),
    meetingChat(sessionId, deps.db),
    sessionSegments(sessionId, deps.renderSegments, deps.db),
    participants(sessionId, deps.db),
  ]);
  const transcript = segments.filter((segment) => segment.text.trim() !== "").map((segment) => ({ speaker: segment.speaker_label, text: segment.text }));
  return {
    title: session.title,
    date: formatDateTime(session.started_at || session.created_at, datePrefs(document)),
    enhancedContent: enhanced,
    rawContent: enhanced === null && raw.trim() !== "" ? raw : null,
    meetingChat: chat,
    transcript: transcript.length > 0 ? { segments: transcript, startedAt: null, endedAt: null } : null,
    participants: people.map((person) => ({ name: person.name, jobTitle: person.job_title.trim() === "" ? null : person.job_title })),
    event: session.event_title ? { name: session.event_title } : null,
  };
}

export async function contextBlock(sessionId: string, document: SettingsDocument, deps: ContextDeps): Promise<string> {
  return deps.render({ contextBlock: { contexts: [await sessionContext(sessionId, document, deps)] } });
}

/** The instructions of the folder the session lies in ("" for none). */
async function folderInstructions(sessionId: string, db: DbBridge): Promise<string> {
  const [row] = await execute<{ instructions: string }>(
    "SELECT f.instructions FROM sessions s JOIN folders f ON f.path = s.folder_path AND f.deleted_at IS NULL " +
      "WHERE s.id = ? AND s.folder_path != '' ORDER BY f.created_at, f.id LIMIT 1",
    [sessionId],
    db,
  );
  return row?.instructions ?? "";
}

export async function chatSystemPrompt(sessionId: string | null, document: SettingsDocument, deps: ContextDeps): Promise<string> {
  const language = member<string | null>(document, "language", "ai_language");
  const system = await deps.render({ chatSystem: { language: language === "" ? null : language } });
  const instructions = sessionId === null ? "" : await folderInstructions(sessionId, deps.db);
  return instructions.trim() === "" ? system : `${system}${FOLDER_INSTRUCTIONS_HEADING}${instructions}`;
}

