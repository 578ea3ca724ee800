// Saves a session's note: debounced while the user types, at once when the page goes away, and in
// the exit flush. The first save of a session without a note creates its note row.

import { exitFlush } from "../app-exit";
import { execute, type Row } from "../data/db";
import { NOW_SQL } from "../data/sessions";
import { uuidV4 } from "../ids";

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
    if (body !== null) this.chain = this.writing === 0 ? this.write(body) : this.chain.then(() => this.write(body));
    return exitFlush.trackPendingWork(this.chain);
  }

  dispose(): Promise<void> {
    const done = this.flush();
    this.unregister();
    return done;
  }

  private async write(body: string): Promise<void> {
    this.writing += 1;
    try {
      if (this.noteId !== null) {
        await execute(`UPDATE session_documents SET body = ?, body_format = 'prosemirror_json', updated_at = ${NOW_SQL} WHERE id = ?`, [
          body,
          this.noteId,
        ]);
        return;
      }
      const id = uuidV4();
      await execute(
        "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES (?, ?, 'note', 'prosemirror_json', ?)",
        [id, this.sessionId, body],
      );
      this.noteId = id;
    } catch (error) {
      this.onError(`Your latest changes to the note were not saved: ${String(error)}. Keep this window open and try again.`);
    } finally {
      this.writing -= 1;
    }
  }
}
