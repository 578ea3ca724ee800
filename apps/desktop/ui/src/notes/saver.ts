// Saves a session's note: debounced while the user types, at once when the page goes away, and in
// the exit flush. The first save of a session without a note creates its note row.
//
// A write waits for the one under way, so that writes land in order. Every body typed is kept in the
// tab's session storage (kept-notes.ts) until a write of it is acknowledged: a page that goes away
// meanwhile, or loses the back end, leaves it there. The session page of the tab's next page saves
// it before it opens the note (the back end runs that page's calls only once those the page before
// it left running have ended, so it lands after them); this page saves it when the back end answers
// again.

import { exitFlush } from "../app-exit";
import { BridgeConnectionError, defaultBridge, type Bridge } from "../bridge";
import { execute, type Row } from "../data/db";
import { uuidV4 } from "../ids";
import { failedStepText } from "../command-errors";
import { bodyDigest, dropKept, keptSessionIds, saveKeptNote, tabStorage, writeKept, writeNoteBody, type KeptOutcome, type NoteStore } from "./kept-notes";

export const NOTE_SAVE_DELAY_MS = 800;

export interface StoredNote extends Row {
  id: string;
  body: string;
  body_format: string;
  updated_at: string;
}

export async function loadNote(sessionId: string): Promise<StoredNote | null> {
  const rows = await execute<StoredNote>(
    "SELECT id, body, body_format, updated_at FROM session_documents WHERE session_id = ? AND kind = 'note' AND deleted_at IS NULL " +
      "ORDER BY sort_order, created_at LIMIT 1",
    [sessionId],
  );
  return rows[0] ?? null;
}

/** The sessions whose note has a saver in this page: their kept edits are the saver's to send. */
const liveSessions = new Set<string>();

export function hasLiveSaver(sessionId: string): boolean {
  return liveSessions.has(sessionId);
}

/**
 * Saves what the tab kept for the notes of sessions that have no saver in this page: now, and each
 * time the back end answers again. A kept edit whose note was changed elsewhere stays kept, for its
 * session page to offer. Returns the function that stops it.
 */
export function startKeptNotesResend(bridge: Pick<Bridge, "onStateChange"> = defaultBridge(), storage: NoteStore | null = tabStorage()): () => void {
  const run = () => {
    for (const sessionId of keptSessionIds(storage)) {
      if (liveSessions.has(sessionId)) continue;
      saveKeptNote(sessionId, storage).catch((error: unknown) => console.warn("a kept note edit is not saved yet", String(error)));
    }
  };
  run();
  return bridge.onStateChange((state) => {
    if (state === "connected") run();
  });
}

export interface NoteSaverOptions {
  storage?: NoteStore | null;
  bridge?: Pick<Bridge, "onStateChange">;
  /** The kept edit could not be saved because the note was changed elsewhere since. */
  onConflict?: () => void;
}

export class NoteSaver {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private pending: string | null = null;
  private chain: Promise<void> = Promise.resolve();
  private writing = 0;
  private readonly noteId: string;
  private exists: boolean;
  private base: string | null;
  private latest: string | null = null;
  private readonly sent = new Set<string>();
  /** A write failed for want of the back end: what is kept goes again when it answers. */
  private unsaved = false;
  private storageRefused = false;
  private readonly storage: NoteStore | null;
  private readonly unregister: () => void;
  private readonly unsubscribe: () => void;

  constructor(
    private readonly sessionId: string,
    note: Pick<StoredNote, "id" | "updated_at"> | null,
    private readonly onError: (message: string | null) => void,
    private readonly options: NoteSaverOptions = {},
  ) {
    this.noteId = note?.id ?? uuidV4();
    this.exists = note !== null;
    this.base = note?.updated_at ?? null;
    this.storage = options.storage === undefined ? tabStorage() : options.storage;
    liveSessions.add(sessionId);
    this.unregister = exitFlush.registerFlushHook(() => this.flush());
    this.unsubscribe = (options.bridge ?? defaultBridge()).onStateChange((state) => {
      if (state === "connected" && this.unsaved) this.resend();
    });
  }

  /** Schedules a save of `body` (the document's JSON text), and keeps it in the tab until it lands. */
  change(body: string): void {
    this.pending = body;
    this.latest = body;
    this.keep();
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), NOTE_SAVE_DELAY_MS);
  }

  /**
   * Writes what is pending now; resolves once every earlier write has ended. With no write under way
   * the statement is sent before this returns (a page being unloaded gets no later turn); otherwise it
   * follows the one under way, so that writes land in order and the first one creates the row once.
   */
  flush(): Promise<void> {
    clearTimeout(this.timer);
    const body = this.pending;
    this.pending = null;
    if (body !== null) this.schedule(() => this.write(body));
    return exitFlush.trackPendingWork(this.chain);
  }

  /** Runs `step` now when nothing is under way (its statement leaves in this turn), else after it. */
  private schedule(step: () => Promise<void>): void {
    const idle = this.writing === 0;
    this.writing += 1;
    const run = () =>
      step().finally(() => {
        this.writing -= 1;
      });
    this.chain = idle ? run() : this.chain.then(run);
  }

  dispose(): Promise<void> {
    const done = this.flush();
    this.unregister();
    this.unsubscribe();
    liveSessions.delete(this.sessionId);
    return done;
  }

  private keep(): void {
    if (this.latest === null) return;
    const kept = writeKept(this.sessionId, { noteId: this.noteId, body: this.latest, base: this.base, sent: [...this.sent] }, this.storage);
    if (!kept && !this.storageRefused) console.warn("the tab's storage refused the note's unsaved changes: they live only in this page until saved");
    this.storageRefused = !kept;
  }

  private acknowledged(body: string, updatedAt: string | null): void {
    this.exists = true;
    if (updatedAt !== null) this.base = updatedAt;
    this.sent.delete(bodyDigest(body));
    this.unsaved = false;
    if (this.latest === body && this.pending === null) {
      this.latest = null;
      this.sent.clear();
      dropKept(this.sessionId, body, this.storage);
    } else {
      this.keep();
    }
  }

  /** Sends `body` at once (the statement leaves in this turn). */
  private write(body: string): Promise<void> {
    this.sent.add(bodyDigest(body));
    this.keep();
    return writeNoteBody(this.sessionId, this.noteId, body, this.exists).then(
      (updatedAt) => {
        this.acknowledged(body, updatedAt);
        this.onError(null);
      },
      (error: unknown) => this.failed(error),
    );
  }

  private failed(error: unknown): void {
    if (error instanceof BridgeConnectionError) {
      // The status line says the back end is gone; what was typed waits in the tab.
      this.unsaved = true;
      this.onError("Your latest changes to the note are not saved yet: they are kept in this tab and saved when Brevanto answers again.");
      return;
    }
    this.onError(`${failedStepText("Your latest changes to the note were not saved", error)} Keep this window open until they are saved.`);
  }

  /** After the back end is back: the kept edit, over the note it was typed on, after any write under way. */
  private resend(): void {
    this.unsaved = false;
    this.schedule(async () => {
      if (this.latest === null) return;
      let outcome: KeptOutcome;
      try {
        outcome = await saveKeptNote(this.sessionId, this.storage);
      } catch (error) {
        this.failed(error);
        return;
      }
      if (outcome.status === "saved") {
        this.exists = true;
        if (outcome.updatedAt !== null) this.base = outcome.updatedAt;
        this.latest = null;
        this.sent.clear();
        this.onError(null);
      } else if (outcome.status === "conflict") {
        this.options.onConflict?.();
      }
    });
  }
}
