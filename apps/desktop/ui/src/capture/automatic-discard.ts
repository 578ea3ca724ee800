// At the stop of a recording started from a meeting detection: when it heard nothing and the user
// added nothing, its audio is deleted and its session goes, so no empty meeting stays in the list.
// Anything inconclusive keeps it.

import { fsSyncCommands } from "../bindings";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { deleteSession } from "../data/session-deletion";
import { withSessionLock } from "./session-lock";

export interface StoppedAutomaticCapture {
  sessionId: string;
  automatic: boolean;
  /** The session had a recording or a transcript before this capture. */
  hadAudioOrTranscript: boolean;
  /** The title the capture gave the session; null when not known. */
  initialTitle: string | null;
  transcriptTouched: boolean;
  transcriptionCompleted: boolean;
}

/** Whether the recording is a candidate at all, before its audio is asked for speech. */
export function mayCheckForSpeech(capture: StoppedAutomaticCapture): boolean {
  return capture.automatic && !capture.hadAudioOrTranscript && capture.initialTitle !== null && !capture.transcriptTouched && capture.transcriptionCompleted;
}

/** What the session holds as re-read after the speech check. */
export interface SessionHoldings {
  title: string;
  liveAttachments: number;
  noteText: boolean;
  transcriptWords: boolean;
  generatedNotes: boolean;
  meetingChat: boolean;
  manualParticipants: boolean;
  tags: boolean;
}

export function holdsNothingOfTheUser(initialTitle: string, holdings: SessionHoldings): boolean {
  return (
    holdings.title === initialTitle &&
    holdings.liveAttachments === 0 &&
    !holdings.noteText &&
    !holdings.transcriptWords &&
    !holdings.generatedNotes &&
    !holdings.meetingChat &&
    !holdings.manualParticipants &&
    !holdings.tags
  );
}

const HOLDINGS_SQL = `SELECT s.title AS title,
  (SELECT COUNT(*) FROM session_attachments a WHERE a.session_id = s.id AND a.deleted_at IS NULL) AS attachments,
  EXISTS (SELECT 1 FROM session_documents d WHERE d.session_id = s.id AND d.kind = 'note' AND d.deleted_at IS NULL
          AND (CASE d.body_format WHEN 'prosemirror_json' THEN instr(d.body, '"text":"') > 0 ELSE trim(d.body) <> '' END)) AS note_text,
  EXISTS (SELECT 1 FROM transcripts t WHERE t.session_id = s.id AND t.deleted_at IS NULL AND t.words_json NOT IN ('', '[]')) AS transcript_words,
  EXISTS (SELECT 1 FROM session_documents d WHERE d.session_id = s.id AND d.kind IN ('summary', 'template_output') AND d.deleted_at IS NULL) AS generated,
  EXISTS (SELECT 1 FROM session_documents d WHERE d.session_id = s.id AND d.kind = 'meeting_chat' AND d.deleted_at IS NULL) AS chat,
  EXISTS (SELECT 1 FROM session_participants p WHERE p.session_id = s.id AND p.source = 'manual' AND p.deleted_at IS NULL) AS manual_participants,
  EXISTS (SELECT 1 FROM session_tags g WHERE g.session_id = s.id AND g.deleted_at IS NULL) AS tags
  FROM sessions s WHERE s.id = ? AND s.deleted_at IS NULL`;

export async function readHoldings(sessionId: string, db: DbBridge): Promise<SessionHoldings | null> {
  const [row] = await execute<Record<string, unknown>>(HOLDINGS_SQL, [sessionId], db);
  if (!row) return null;
  return {
    title: String(row.title ?? ""),
    liveAttachments: Number(row.attachments),
    noteText: Boolean(row.note_text),
    transcriptWords: Boolean(row.transcript_words),
    generatedNotes: Boolean(row.generated),
    meetingChat: Boolean(row.chat),
    manualParticipants: Boolean(row.manual_participants),
    tags: Boolean(row.tags),
  };
}

export interface DiscardDeps {
  /** Called just before the audio goes, so that nothing on the page still plays or fetches it. */
  beforeDelete?: (sessionId: string) => void;
  hasSpeech: (sessionId: string) => Promise<boolean>;
  deleteAudio: (sessionId: string) => Promise<boolean>;
  readHoldings: (sessionId: string) => Promise<SessionHoldings | null>;
  deleteSession: (sessionId: string) => Promise<void>;
}

export const bridgeDiscardDeps = (db: DbBridge = bridgeDb): DiscardDeps => ({
  hasSpeech: fsSyncCommands.audioHasSpeech,
  deleteAudio: fsSyncCommands.audioDelete,
  readHoldings: (sessionId) => readHoldings(sessionId, db),
  deleteSession: (sessionId) => deleteSession(sessionId, new Date(), db),
});

/** "discarded": the audio was deleted and the session with it; "kept" otherwise. Never rejects. */
export function settleAutomaticCapture(capture: StoppedAutomaticCapture, deps: DiscardDeps): Promise<"kept" | "discarded"> {
  if (!mayCheckForSpeech(capture)) return Promise.resolve("kept");
  const initialTitle = capture.initialTitle!;
  return withSessionLock(capture.sessionId, async () => {
    try {
      if (await deps.hasSpeech(capture.sessionId)) return "kept" as const;
      const holdings = await deps.readHoldings(capture.sessionId);
      if (!holdings || !holdsNothingOfTheUser(initialTitle, holdings)) return "kept" as const;
      deps.beforeDelete?.(capture.sessionId);
      if (!(await deps.deleteAudio(capture.sessionId))) return "kept" as const;
    } catch (reason) {
      console.warn("[listener] keeping automatic capture after an inconclusive activity check", reason);
      return "kept" as const;
    }
    // The recording is gone: its session goes too. A failure here leaves an empty session, which the user may delete.
    await deps.deleteSession(capture.sessionId).catch((reason: unknown) => console.warn("[listener] the discarded capture's session was not deleted", reason));
    return "discarded" as const;
  });
}
