// A session's kept recording transcribed after the fact (a recording of audio only, say): the provider
// of Settings > Transcription transcribes the file (`start_transcription`), and its words become the
// session's transcript, source "batch".

import type { BatchProvider, BatchResponse, FinalizedWord, TranscriptionEvent, TranscriptionParams } from "../bindings";
import { execute, type DbBridge } from "../data/db";
import { dictionaryTerms, member, spokenLanguages, sttBaseUrl, type SettingsDocument } from "../data/settings";

/**
 * The parameters of the file run for `provider` with what Settings hold. Without an address or a model
 * in Settings the run takes the provider's own for files (a provider's live host and live model may not
 * take files).
 */
export function laterTranscriptionParams(sessionId: string, filePath: string, document: SettingsDocument, provider: string, apiKey: string): TranscriptionParams {
  const model = member<string | null>(document, "ai", "current_stt_model")?.trim() || null;
  return {
    session_id: sessionId,
    provider: provider as BatchProvider,
    file_path: filePath,
    model,
    base_url: sttBaseUrl(document, provider).trim(),
    api_key: apiKey,
    languages: spokenLanguages(document),
    keywords: dictionaryTerms(document),
    num_speakers: null,
    min_speakers: null,
    max_speakers: null,
  };
}

/** The words of a file run's answer as a transcript's words: every channel's first alternative, in time order. */
export function batchWords(response: BatchResponse, newId: () => string): FinalizedWord[] {
  const words: FinalizedWord[] = [];
  for (const channel of response.results.channels) {
    for (const word of channel.alternatives[0]?.words ?? []) {
      words.push({
        id: newId(),
        text: word.punctuated_word ?? word.word,
        start_ms: Math.round(word.start * 1000),
        end_ms: Math.round(word.end * 1000),
        channel: word.channel,
        state: "final",
        speaker_index: word.speaker,
      });
    }
  }
  return words.sort((a, b) => a.start_ms - b.start_ms);
}

export interface LaterTranscriptionDeps {
  db: DbBridge;
  audioPath: (sessionId: string) => Promise<string>;
  start: (params: TranscriptionParams) => Promise<null>;
  /** Listens to the file runs' events; gives the function that stops listening. */
  listen: (handler: (event: TranscriptionEvent) => void) => () => void;
  newId: () => string;
  now: () => number;
}

/**
 * Transcribes the session's recording with `provider` and stores the words as a new transcript; resolves
 * to the number of words, rejects with the provider's or the run's error text.
 */
export async function transcribeRecording(sessionId: string, document: SettingsDocument, provider: string, apiKey: string, deps: LaterTranscriptionDeps): Promise<number> {
  const startedAt = deps.now();
  const params = laterTranscriptionParams(sessionId, await deps.audioPath(sessionId), document, provider, apiKey);
  let unlisten = () => {};
  const answer = new Promise<BatchResponse>((resolve, reject) => {
    unlisten = deps.listen((event) => {
      if (event.session_id !== sessionId) return;
      if (event.type === "completed") resolve(event.response);
      else if (event.type === "failed") reject(new Error(event.error));
      else if (event.type === "stopped") reject(new Error("the transcription was stopped"));
    });
  });
  try {
    await deps.start(params);
    const words = batchWords(await answer, deps.newId);
    await execute(
      "INSERT INTO transcripts (id, session_id, source, provider, model, language, started_at_ms, ended_at_ms, words_json) VALUES (?, ?, 'batch', ?, ?, ?, ?, ?, ?)",
      [deps.newId(), sessionId, provider, params.model ?? "", params.languages[0] ?? "", startedAt, deps.now(), JSON.stringify(words)],
      deps.db,
    );
    return words.length;
  } finally {
    unlisten();
  }
}
