// The session's transcript in speaker turns: rendered by the back end from the stored words, the live
// journal and the speaker hints, again after any change of them or of the participants. A speaker's
// label opens the menu that names the speaker.

import { useEffect, useMemo, useRef, useState } from "react";
import { userErrorText } from "../../command-errors";
import { useCapture } from "../../capture/controller";
import { fsSyncCommands } from "../../bindings";
import { addParticipant } from "../../data/participants";
import { timestamp, transcriptBlocks } from "../../capture/transcript";
import { namingOf, sameSpeaker } from "../../speakers/hints";
import { promoteSpeaker, writeSpeakerNaming } from "../../speakers/naming";
import { speakerSegments, type SpeakerSegment } from "../../speakers/render";
import { useSpeakerTurns } from "../../speakers/use-speaker-turns";
import { SpeakerMenu } from "./SpeakerMenu";
import { FixTranscript } from "./FixTranscript";

const describe = userErrorText;

const NO_TRANSCRIPT = "No transcript yet. Words appear here while a recording of this session runs.";
const RECORDING_WITHOUT_TRANSCRIPT = "This session's recording has no transcript. “Transcribe” above makes one from it.";
const RECORDING_AUDIO_ONLY = "This recording takes no words as it runs. Once it stops, “Transcribe” above makes its transcript.";

/**
 * What an empty transcript panel says on the session page: a recording of audio only brings no words,
 * and a session whose recording is kept (one made of audio only, or one whose words were lost) has none
 * to wait for, but can be transcribed.
 */
function EmptyTranscript({ sessionId }: { sessionId: string }) {
  const capture = useCapture();
  const recordingHere = capture.sessionId === sessionId && capture.phase !== "idle";
  const audioOnly = recordingHere && capture.phase === "recording" && !capture.requestedLive;
  const [kept, setKept] = useState(false);
  useEffect(() => {
    setKept(false);
    if (recordingHere) return;
    let active = true;
    fsSyncCommands.audioExist(sessionId).then(
      (exists) => active && setKept(exists),
      () => active && setKept(false),
    );
    return () => {
      active = false;
    };
  }, [sessionId, recordingHere]);
  return <p className="muted empty-inline">{audioOnly ? RECORDING_AUDIO_ONLY : kept ? RECORDING_WITHOUT_TRANSCRIPT : NO_TRANSCRIPT}</p>;
}

/** The speaker a menu is open for: the segment's transcript and speaker, and the label shown. */
interface OpenMenu {
  segmentId: string;
  transcriptId: string;
  item: SpeakerSegment;
}

export function Transcript({ sessionId, standalone = false }: { sessionId: string; standalone?: boolean }) {
  const { transcripts, participants, input, humans, rendered } = useSpeakerTurns(sessionId);
  const participantRows = participants.status === "ready" ? participants.rows : null;

  const items = useMemo(() => (input && rendered.status === "ready" ? speakerSegments(rendered.segments, input) : []), [input, rendered]);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [error, setError] = useState<string | null>(null);
  const openers = useRef(new Map<string, HTMLButtonElement>());
  const closeMenu = () => {
    const opener = menu ? openers.current.get(menu.segmentId) : undefined;
    setMenu(null);
    opener?.focus();
  };

  const choose = async (open: OpenMenu, humanId: string | null) => {
    const { transcriptId, item } = open;
    if (!item.speaker) return;
    try {
      await writeSpeakerNaming(transcriptId, item.speaker, humanId);
      if (humanId !== null) {
        if (!participantRows?.some((row) => row.human_id === humanId)) await addParticipant(sessionId, humanId);
        await promoteSpeaker(transcriptId, item.profile, item.speaker.speakerIndex, humanId);
      }
      setError(null);
      closeMenu();
    } catch (reason) {
      setError(describe(reason));
    }
  };

  const loading = transcripts.status === "loading" || (transcripts.status === "ready" && transcripts.rows.length > 0 && rendered.status === "idle");
  const loadError = transcripts.status === "error" ? transcripts.message : participants.status === "error" ? participants.message : humans.status === "error" ? humans.message : null;
  const partials = input?.partials ?? [];
  return (
    <section className="panel transcript-panel" aria-labelledby="transcript-heading">
      <h2 id="transcript-heading">Transcript</h2>
      {!standalone && <FixTranscript sessionId={sessionId} hasWords={transcripts.status === "ready" && transcripts.rows.some((row) => row.words_json !== "" && row.words_json !== "[]")} />}
      {loading && <p className="muted" role="status">Loading the transcript…</p>}
      {loadError !== null && <p className="error-text" role="alert">Could not load the transcript: {loadError}</p>}
      {rendered.status === "error" && (
        <p className="error-text" role="alert">
          Could not show the transcript by speaker: {rendered.message}. Reload the page to try again.
        </p>
      )}
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {transcripts.status === "ready" && !loading && items.length === 0 && partials.length === 0 && rendered.status !== "error" && (
        standalone ? <p className="muted empty-inline">{NO_TRANSCRIPT}</p> : <EmptyTranscript sessionId={sessionId} />
      )}
      {(items.length > 0 || partials.length > 0) && (
        <ol className="transcript">
          {items.map((item) => {
            const { segment } = item;
            const open = menu?.segmentId === segment.id;
            const named = item.speaker && item.transcriptId ? namingOf(input?.namings.get(item.transcriptId) ?? [], item.speaker) : null;
            return (
              <li key={segment.id} className="transcript-block" data-channel={segment.key.channel}>
                <p className="speaker">
                  {item.speaker && item.transcriptId ? (
                    <button
                      type="button"
                      className="speaker-label"
                      aria-haspopup="dialog"
                      aria-expanded={open}
                      ref={(element) => {
                        if (element) openers.current.set(segment.id, element);
                        else openers.current.delete(segment.id);
                      }}
                      onClick={() => {
                        setError(null);
                        setMenu(open ? null : { segmentId: segment.id, transcriptId: item.transcriptId!, item });
                      }}
                    >
                      {segment.speaker_label}
                    </button>
                  ) : (
                    <span>{segment.speaker_label}</span>
                  )}
                  {item.matchedByVoice && <span className="voice-match">matched by voice</span>}
                  <time>{timestamp(segment.start_ms)}</time>
                </p>
                {open && menu && (
                  <SpeakerMenu
                    label={segment.speaker_label}
                    named={named && item.speaker && sameSpeaker(named.speaker, item.speaker) ? named.humanId : null}
                    participants={participantRows ?? []}
                    onChoose={(humanId) => choose(menu, humanId)}
                    onClose={closeMenu}
                  />
                )}
                <p className="words">{segment.text}</p>
              </li>
            );
          })}
          {transcriptBlocks([], partials).map((block, index) => (
            <li key={`pending-${index}`} className="transcript-block">
              <p className="words pending">{block.pending}</p>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
