// The one place stored generated notes are announced: whatever should follow them (a notice, a
// sound) listens here.

import { announcement } from "../announcement";

export interface NotesGenerated {
  sessionId: string;
  documentId: string;
}

const generated = announcement<NotesGenerated>("A listener of generated notes failed:");

export const onNotesGenerated = generated.on;
export const notifyNotesGenerated = generated.announce;
