// A session's transcript by speaker as it changes: the stored words, the live journal, the speaker hints,
// the participants and their names, rendered by the back end again after any change of them. The session
// page's transcript shows it, and the floating bar names its captions' speakers from it.

import { useEffect, useMemo, useRef, useState } from "react";
import { userErrorText } from "../command-errors";
import type { RenderedTranscriptSegment } from "../bindings";
import { subscribeLive, useLiveQuery, type LiveQueryState } from "../data/db";
import { participantHumanIds, SESSION_PARTICIPANTS_SQL, type ParticipantRow } from "../data/participants";
import { personLabel } from "../data/people";
import { humanNamesSql, JOURNAL_SQL, LatestRenderer, namedHumanIds, renderInput, TRANSCRIPTS_SQL, withHumans, type JournalRow, type SpeakerRenderInput, type TranscriptTextRow } from "./render";
import { renderTranscriptSegments } from "./render-memo";

interface HumanRow extends Record<string, unknown> {
  id: string;
  name: string;
  email: string;
}

type Humans = { key: string; rows: HumanRow[] } | { key: string; message: string };
type HumansState = { status: "loading" } | { status: "ready"; rows: HumanRow[] } | { status: "error"; message: string };

/**
 * The live names of these people. Rows belong to the ids they were read for, so that a render never
 * pairs new hints with the names of the ids before (it waits for the new read instead).
 */
function useHumans(ids: readonly string[]): HumansState {
  const key = JSON.stringify(ids);
  const [humans, setHumans] = useState<Humans | null>(null);
  useEffect(() => {
    const wanted = JSON.parse(key) as string[];
    if (wanted.length === 0) {
      setHumans({ key, rows: [] });
      return;
    }
    return subscribeLive<HumanRow>(
      humanNamesSql(wanted.length),
      wanted,
      (state) => {
        if (state.status === "ready") setHumans({ key, rows: state.rows });
        else if (state.status === "error") setHumans({ key, message: state.message });
      },
    );
  }, [key]);
  return useMemo(() => {
    if (humans === null || humans.key !== key) return { status: "loading" };
    return "rows" in humans ? { status: "ready", rows: humans.rows } : { status: "error", message: humans.message };
  }, [humans, key]);
}

export type RenderedTurns = { status: "idle" } | { status: "ready"; segments: RenderedTranscriptSegment[] } | { status: "error"; message: string };

export interface SpeakerTurns {
  transcripts: LiveQueryState<TranscriptTextRow>;
  participants: LiveQueryState<ParticipantRow>;
  /** The request's parts; null until the transcripts and participants are read. */
  input: SpeakerRenderInput | null;
  humans: HumansState;
  rendered: RenderedTurns;
}

export function useSpeakerTurns(sessionId: string): SpeakerTurns {
  const transcripts = useLiveQuery<TranscriptTextRow>(TRANSCRIPTS_SQL, [sessionId]);
  const journal = useLiveQuery<JournalRow>(JOURNAL_SQL, [sessionId]);
  const participants = useLiveQuery<ParticipantRow>(SESSION_PARTICIPANTS_SQL, [sessionId]);
  const participantRows = participants.status === "ready" ? participants.rows : null;
  const input = useMemo(() => {
    if (transcripts.status !== "ready" || participantRows === null) return null;
    return renderInput(transcripts.rows, journal.status === "ready" ? journal.rows : [], participantHumanIds(participantRows));
  }, [transcripts, journal, participantRows]);
  const wanted = useMemo(() => (input ? [...new Set([...namedHumanIds(input), ...input.request.participant_human_ids])].sort() : []), [input]);
  const humans = useHumans(wanted);

  const [rendered, setRendered] = useState<RenderedTurns>({ status: "idle" });
  const renderer = useRef<LatestRenderer | null>(null);
  renderer.current ??= new LatestRenderer(renderTranscriptSegments);
  useEffect(() => () => renderer.current?.dispose(), []);
  useEffect(() => {
    if (!input || humans.status !== "ready") return;
    const request = withHumans(
      input.request,
      humans.rows.map((row) => ({ human_id: row.id, name: personLabel(row) })),
    );
    renderer.current!.render(request, (segments) => setRendered({ status: "ready", segments }), (error) => setRendered({ status: "error", message: userErrorText(error) }));
  }, [input, humans]);
  return { transcripts, participants, input, humans, rendered };
}
