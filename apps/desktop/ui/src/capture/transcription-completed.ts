// The one place a finished file transcription of a session is announced: whatever should follow it (a
// notice to the user, say) listens here.

export interface BatchTranscriptionCompleted {
  sessionId: string;
  /** The new transcripts row. */
  transcriptId: string;
  words: number;
}

type Listener = (completed: BatchTranscriptionCompleted) => void;

const listeners = new Set<Listener>();

/** Calls `listener` after each session transcription is stored; gives the function that stops it. */
export function onBatchTranscriptionCompleted(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyBatchTranscriptionCompleted(completed: BatchTranscriptionCompleted): void {
  for (const listener of listeners) {
    try {
      listener(completed);
    } catch (error) {
      console.warn("A listener of a finished transcription failed:", error);
    }
  }
}
