// The chat over the real commands: the meeting reads, search, the template plugin and the database.

import { dbCommands, searchCommands, templateCommands } from "../bindings";
import { renderTranscriptSegments } from "../speakers/render-memo";
import { bridgeDb, execute } from "../data/db";
import type { SettingsDocument } from "../data/settings";
import { sessionContext, type ContextDeps } from "./context";
import { bridgeRunDeps, type RunDeps } from "./run";
import type { ToolDeps } from "./tools";

export const bridgeContextDeps: ContextDeps = {
  db: bridgeDb,
  render: templateCommands.render,
  renderSegments: renderTranscriptSegments,
};

/** The locked sessions among `ids`, whatever this run unlocked. */
export async function lockedAmong(ids: readonly string[]): Promise<Set<string>> {
  if (ids.length === 0) return new Set();
  const rows = await execute<{ id: string }>(`SELECT id FROM sessions WHERE locked = 1 AND id IN (${ids.map(() => "?").join(", ")})`, [...ids]);
  return new Set(rows.map((row) => row.id));
}

export function bridgeToolDeps(document: SettingsDocument): ToolDeps {
  return {
    listMeetings: dbCommands.listMeetings,
    getMeeting: dbCommands.getMeeting,
    getMeetingTranscript: dbCommands.getMeetingTranscript,
    getRecurringMeetingHistory: dbCommands.getRecurringMeetingHistory,
    search: searchCommands.search,
    render: templateCommands.render,
    lockedAmong,
    sessionContext: (sessionId) => sessionContext(sessionId, document, bridgeContextDeps),
  };
}

export function chatRunDeps(document: SettingsDocument): RunDeps {
  return bridgeRunDeps(bridgeToolDeps(document), bridgeContextDeps);
}
