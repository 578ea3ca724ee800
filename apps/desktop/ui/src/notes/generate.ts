// "Generate notes": the session's facts, transcript, template and the user's note become the enhance
// prompts; the user's language model answers; the answer is stored as the session's generated
// document for that template once it is complete, and an untitled session gets a title.

import { notifyNotesGenerated } from "./notes-generated";
import { templateCommands, type Segment, type Template } from "../bindings";
import { channelName, transcriptBlocks, transcriptWords } from "../capture/transcript";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { SESSION_WORKSPACE_SQL } from "../data/workspace";
import { member, type SettingsDocument } from "../data/settings";
import { templateById, type TemplateRow } from "../data/templates";
import { sessionTranscriptSql } from "../data/transcript-runs";
import { complete, llmChoice, type Completion, type LlmChoice } from "../llm/complete";
import { cleanTitle } from "../llm/title";
import { parseNote } from "./document";
import { enhanceSystemRecord, enhanceUserRecord, titleSystemRecord, titleUserRecord, type ParticipantFacts, type SessionFacts } from "./generate-records";
import { noteMarkdown } from "./markdown";
import { bridgeActivityCommands, withSyncActivity, type SyncActivityCommands } from "../sync/activity";

export interface GenerateDeps {
  db: DbBridge;
  render: (tpl: Template) => Promise<string>;
  enhanceFormatSource: () => Promise<string>;
  complete: (request: Completion, onKey: (key: string) => void) => Promise<string>;
  /** Sync is told of each generation ("enhance"), so that it yields to it. */
  activities: SyncActivityCommands;
}

export interface GeneratedDocument {
  id: string;
  kind: "summary" | "template_output";
  templateId: string;
  title: string;
  markdown: string;
}

/** The session's transcript as speaker lines, one list per transcript of it (channel names as speakers). */
async function transcriptSegments(sessionId: string, db: DbBridge): Promise<Segment[][]> {
  const rows = await execute<{ words_json: string }>(sessionTranscriptSql("words_json"), [sessionId], db);
  return rows.map((row) =>
    transcriptBlocks(transcriptWords(row.words_json, []).words, [])
      .filter((block) => block.text !== "")
      .map((block) => ({ speaker: channelName(block.channel), text: block.text })),
  );
}

export async function participants(sessionId: string, db: DbBridge): Promise<ParticipantFacts[]> {
  return execute<ParticipantFacts & Record<string, unknown>>(
    "SELECT COALESCE(NULLIF(h.name, ''), p.display_name) AS name, COALESCE(h.job_title, '') AS job_title " +
      "FROM session_participants p LEFT JOIN humans h ON h.id = p.human_id AND h.deleted_at IS NULL " +
      "WHERE p.session_id = ? AND p.deleted_at IS NULL ORDER BY p.created_at, p.id",
    [sessionId],
    db,
  );
}

export async function userNote(sessionId: string, db: DbBridge): Promise<string> {
  const rows = await execute<{ body: string; body_format: string }>(
    "SELECT body, body_format FROM session_documents WHERE session_id = ? AND kind = 'note' AND deleted_at IS NULL ORDER BY sort_order, created_at LIMIT 1",
    [sessionId],
    db,
  );
  const note = rows[0];
  return note ? documentMarkdown(note.body, note.body_format) : "";
}

/** A document's body as Markdown, whatever its format. */
export function documentMarkdown(body: string, format: string): string {
  const parsed = parseNote(body, format);
  return parsed.kind === "plain" ? parsed.text : noteMarkdown(parsed.doc);
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

export const NOTHING_TO_SUMMARISE =
  "There is nothing to summarise yet: this session has no transcript and no notes. Record the meeting or type notes, then generate again.";

/** The prompts for the session, as the template plugin renders them; a session without words or notes throws `NOTHING_TO_SUMMARISE`. */
export async function enhancePrompts(sessionId: string, document: SettingsDocument, deps: GenerateDeps): Promise<{ system: string; user: string; template: TemplateRow | null; session: SessionFacts & { id: string } }> {
  const [session] = await execute<SessionFacts & { id: string } & Record<string, unknown>>("SELECT id, title, started_at, ended_at FROM sessions WHERE id = ?", [sessionId], deps.db);
  if (!session) throw new Error("This session no longer exists.");
  const selected = member<string | null>(document, "general", "selected_template_id");
  const template = selected ? await templateById(selected, deps.db) : null;
  const needsFormat = member<string>(document, "ai", "auto_summary_prompt") === "" && member<string>(document, "personalization", "custom_summary_instructions").trim() !== "";
  const transcripts = await transcriptSegments(sessionId, deps.db);
  const noteText = await userNote(sessionId, deps.db);
  if (transcripts.every((segments) => segments.length === 0) && noteText.trim() === "") throw new Error(NOTHING_TO_SUMMARISE);
  const formatSource = needsFormat ? await deps.enhanceFormatSource() : "";
  const record = enhanceUserRecord({
    session,
    participants: await participants(sessionId, deps.db),
    template,
    transcripts,
    noteMarkdown: noteText,
  });
  const system = await deps.render({ enhanceSystem: enhanceSystemRecord(document, formatSource) });
  const user = await deps.render({ enhanceUser: record });
  return { system, user, template, session };
}

/** Stores the answer: one generated document per session and template, its body replaced on a new run. */
async function storeDocument(input: { sessionId: string; template: TemplateRow | null; choice: LlmChoice; user: string; markdown: string }, db: DbBridge): Promise<GeneratedDocument> {
  const kind = input.template ? "template_output" : "summary";
  const templateId = input.template?.id ?? "";
  const title = input.template?.title ?? "Summary";
  const sourceHash = await sha256Hex(input.user);
  const metadata = JSON.stringify({ provider: input.choice.provider, model: input.choice.model, templateId: input.template?.id ?? null, generatedAt: new Date().toISOString() });
  const now = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  const [existing] = await execute<{ id: string }>(
    "SELECT id FROM session_documents WHERE session_id = ? AND kind = ? AND template_id = ? AND deleted_at IS NULL ORDER BY created_at LIMIT 1",
    [input.sessionId, kind, templateId],
    db,
  );
  if (existing) {
    await execute(
      `UPDATE main.session_documents SET title = ?, body_format = 'markdown', body = ?, source_hash = ?, generation_metadata_json = ?, updated_at = ${now} WHERE id = ?`,
      [title, input.markdown, sourceHash, metadata, existing.id],
      db,
    );
    return { id: existing.id, kind, templateId, title, markdown: input.markdown };
  }
  const id = crypto.randomUUID();
  await execute(
    "INSERT INTO main.session_documents (id, workspace_id, session_id, kind, template_id, title, body_format, body, source_hash, generation_metadata_json, sort_order) " +
      `VALUES (?, ${SESSION_WORKSPACE_SQL}, ?, ?, ?, ?, 'markdown', ?, ?, ?, 1)`,
    [id, input.sessionId, input.sessionId, kind, templateId, title, input.markdown, sourceHash, metadata],
    db,
  );
  return { id, kind, templateId, title, markdown: input.markdown };
}

export interface GenerateRequest {
  sessionId: string;
  document: SettingsDocument;
  onProgress?: (answer: string) => void;
  signal?: AbortSignal;
  /** The key read for the request, so that shown errors can leave it out. */
  onKey?: (key: string) => void;
}

/**
 * Generates and stores the notes; then titles the session when its title is blank (a failure there
 * is given as `titleError`, the notes stay). Throws with the sentence to show when generation fails.
 * Sync yields to the generation while it lasts.
 */
export async function generateNotes(request: GenerateRequest, deps: GenerateDeps): Promise<GenerateResult> {
  const choice = llmChoice(request.document);
  if ("missing" in choice) throw new Error(choice.missing);
  const result = await withSyncActivity("enhance", `${request.sessionId}:${crypto.randomUUID()}`, () => generateAndStore(request, choice, deps), deps.activities);
  notifyNotesGenerated({ sessionId: request.sessionId, documentId: result.document.id });
  return result;
}

type GenerateResult = { document: GeneratedDocument; title: string | null; titleError: unknown };

async function generateAndStore(request: GenerateRequest, choice: LlmChoice, deps: GenerateDeps): Promise<GenerateResult> {
  const onKey = request.onKey ?? (() => undefined);
  const prompts = await enhancePrompts(request.sessionId, request.document, deps);
  const markdown = await deps.complete({ choice, system: prompts.system, user: prompts.user, onProgress: request.onProgress, signal: request.signal }, onKey);
  if (request.signal?.aborted) throw new DOMException("cancelled", "AbortError");
  const document = await storeDocument({ sessionId: request.sessionId, template: prompts.template, choice, user: prompts.user, markdown }, deps.db);
  if (prompts.session.title.trim() !== "") return { document, title: null, titleError: null };
  try {
    const system = await deps.render({ titleSystem: titleSystemRecord(request.document) });
    const user = await deps.render({ titleUser: titleUserRecord(markdown) });
    const title = cleanTitle(await deps.complete({ choice, system, user, signal: request.signal }, onKey));
    if (title === null) return { document, title: null, titleError: null };
    // Only a title still blank is replaced: the user may have typed one meanwhile.
    await execute("UPDATE main.sessions SET title = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ? AND trim(title) = ''", [title, request.sessionId], deps.db);
    return { document, title, titleError: null };
  } catch (titleError) {
    return { document, title: null, titleError };
  }
}

export const bridgeGenerateDeps: GenerateDeps = {
  db: bridgeDb,
  render: templateCommands.render,
  enhanceFormatSource: () => templateCommands.getTemplateSource("enhanceFormat"),
  complete: (request, onKey) => complete(request, undefined, onKey),
  activities: bridgeActivityCommands,
};
