// A note replaced from outside its editor (a restored version, an applied proposal): what is typed is
// saved first, then the replacement is written, then the open editor loads the note again.

const NOTE_REPLACED = "brevanto:note-replaced";
const flushers = new Map<string, () => Promise<void>>();

/** The open editor of a session registers how to save what is typed; the returned function unregisters. */
export function registerNoteFlusher(sessionId: string, flush: () => Promise<void>): () => void {
  flushers.set(sessionId, flush);
  return () => {
    if (flushers.get(sessionId) === flush) flushers.delete(sessionId);
  };
}

/** Saves what is typed in the session's open editor, if one is open (before the note is read elsewhere). */
export async function flushNote(sessionId: string): Promise<void> {
  await flushers.get(sessionId)?.();
}

export async function replaceNote<T>(sessionId: string, write: () => Promise<T>): Promise<T> {
  await flushNote(sessionId);
  const result = await write();
  window.dispatchEvent(new CustomEvent(NOTE_REPLACED, { detail: sessionId }));
  return result;
}

/** Calls `reload` whenever a session's note was replaced. */
export function onNoteReplaced(sessionId: string, reload: () => void): () => void {
  const listener = (event: Event) => {
    if ((event as CustomEvent<string>).detail === sessionId) reload();
  };
  window.addEventListener(NOTE_REPLACED, listener);
  return () => window.removeEventListener(NOTE_REPLACED, listener);
}
