// The one place a finished file transcription of a session is announced: whatever should follow it (a
// notice to the user, say) listens here.

import { announcement } from "../announcement";

export interface BatchTranscriptionCompleted {
  sessionId: string;
  /** The new transcripts row. */
  transcriptId: string;
  words: number;
}

const completed = announcement<BatchTranscriptionCompleted>("A listener of a finished transcription failed:");

/** Calls `listener` after each session transcription is stored; gives the function that stops it. */
export const onBatchTranscriptionCompleted = completed.on;
export const notifyBatchTranscriptionCompleted = completed.announce;
