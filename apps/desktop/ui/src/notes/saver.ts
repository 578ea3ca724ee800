// Saves a session's note: debounced while the user types, at once when the page goes away, and in
// the exit flush. The first save of a session without a note creates its note row.
//
// A write waits for the one under way, so that writes land in order. A page that goes away meanwhile
// gets no turn to send it: the waiting body is also kept in the tab's session storage until it lands,
// and the next page of the tab that opens the note saves it (the back end runs that page's calls only
// once those the page before it left running have ended, so it lands after them).

import { exitFlush } from "../app-exit";
import { execute, type Row } from "../data/db";
import { NOW_SQL } from "../data/sessions";
import { uuidV4 } from "../ids";
import { userErrorText } from "../command-errors";

export const NOTE_SAVE_DELAY_MS = 800;

export interface StoredNote extends Row {
  id: string;
  body: string;
  body_format: string;
}

export async function loadNote(sessionId: string): Promise<StoredNote | null> {
  const rows = await execute<StoredNote>(
    "SELECT id, body, body_format FROM session_documents WHERE session_id = ? AND kind = 'note' AND deleted_at IS NULL " +
      "ORDER BY sort_order, created_at LIMIT 1",
    [sessionId],
  );
  return rows[0] ?? null;
}

type NoteStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

const UNSENT_KEY = "brevanto.note.unsent.";

function tabStorage(): NoteStore | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null; // reading sessionStorage throws where the page may not use it
  }
}

/** The body a page before this one queued for the session's note and could not send; taken once. */
export function takeUnsentNote(sessionId: string, storage: NoteStore | null = tabStorage()): string | null {
  try {
    const body = storage?.getItem(UNSENT_KEY + sessionId) ?? null;
    if (body !== null) storage?.removeItem(UNSENT_KEY + sessionId);
    return body;
  } catch {
    return null;
  }
}

export class NoteSaver {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private pending: string | null = null;
  private chain: Promise<void> = Promise.resolve();
  private writing = 0;
  private readonly unregister: () => void;

  constructor(
    private readonly sessionId: string,
    private noteId: string | null,
    private readonly onError: (message: string) => void,
    private readonly storage: NoteStore | null = tabStorage(),
  ) {
    this.unregister = exitFlush.registerFlushHook(() => this.flush());
  }

  /** Schedules a save of `body` (the document's JSON text). */
  change(body: string): void {
    this.pending = body;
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
    if (body !== null) this.chain = this.writing === 0 ? this.write(body).then(() => undefined) : this.queueAfterWrite(body);
    return exitFlush.trackPendingWork(this.chain);
  }

  dispose(): Promise<void> {
    const done = this.flush();
    this.unregister();
    return done;
  }

  private queueAfterWrite(body: string): Promise<void> {
    this.keepUnsent(body);
    return this.chain.then(async () => {
      if (await this.write(body)) this.dropUnsent(body);
    });
  }

  private keepUnsent(body: string): void {
    try {
      this.storage?.setItem(UNSENT_KEY + this.sessionId, body);
    } catch {
      // storage full or refused: the write still follows the one under way while the page lives
    }
  }

  private dropUnsent(body: string): void {
    try {
      if (this.storage?.getItem(UNSENT_KEY + this.sessionId) === body) this.storage.removeItem(UNSENT_KEY + this.sessionId);
    } catch {
      // as above
    }
  }

  /** Sends `body` at once; resolves with whether it was saved. */
  private async write(body: string): Promise<boolean> {
    this.writing += 1;
    try {
      if (this.noteId !== null) {
        await execute(`UPDATE main.session_documents SET body = ?, body_format = 'prosemirror_json', updated_at = ${NOW_SQL} WHERE id = ?`, [
          body,
          this.noteId,
        ]);
        return true;
      }
      const id = uuidV4();
      await execute(
        "INSERT INTO main.session_documents (id, session_id, kind, body_format, body) VALUES (?, ?, 'note', 'prosemirror_json', ?)",
        [id, this.sessionId, body],
      );
      this.noteId = id;
      return true;
    } catch (error) {
      this.onError(`Your latest changes to the note were not saved: ${userErrorText(error)}. Keep this window open and try again.`);
      return false;
    } finally {
      this.writing -= 1;
    }
  }
}
