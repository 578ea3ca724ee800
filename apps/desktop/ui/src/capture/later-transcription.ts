// A recording transcribed as a file (`start_transcription`): a session's kept or imported recording, whose
// words become a new transcript of source "batch", and the recovery chunks of a capture whose live
// transcription failed. One run per batch session id; its course comes as "transcription-event".

import type { BatchProvider, BatchResponse, FinalizedWord, TranscriptionEvent, TranscriptionParams } from "../bindings";
import { executeTransaction, type DbBridge, type Statement } from "../data/db";
import { sttProvider } from "../data/providers";
import { dictionaryTerms, member, spokenLanguages, sttBaseUrl, type SettingsDocument } from "../data/settings";
import { notifyBatchTranscriptionCompleted } from "./transcription-completed";
import { withSyncActivity, type SyncActivityCommands } from "../sync/activity";

/** The file-transcription ids the back end takes; a provider of Settings is sent under the same id. */
const BATCH_PROVIDER_IDS: readonly BatchProvider[] = [
  "argmax", "whispercpp", "deepgram", "soniox", "assemblyai", "fireworks", "openai", "openrouter", "siliconflow", "zai", "gladia",
  "elevenlabs", "pyannote", "dashscope", "mistral", "meta", "corvane", "am", "sorvel", "applespeech", "aquavoice", "cartesia", "cohere",
  "aws_transcribe", "azure_speech", "google_cloud", "google_generative_ai", "groq", "revai", "speechmatics", "together", "xai",
  "smallestai", "wisprflow",
];

/** The batch id of a provider of Settings, or null when that provider cannot transcribe files. */
export function batchProviderId(provider: string): BatchProvider | null {
  return (BATCH_PROVIDER_IDS as readonly string[]).includes(provider) ? (provider as BatchProvider) : null;
}

/**
 * The parameters of the file run for `provider` with what Settings hold. Without an address or a model
 * in Settings the run takes the provider's own for files (a provider's live host and live model may not
 * take files).
 */
export function batchTranscriptionParams(
  sessionId: string,
  filePath: string,
  document: SettingsDocument,
  provider: BatchProvider,
  apiKey: string,
): TranscriptionParams {
  const model = member<string | null>(document, "ai", "current_stt_model")?.trim() || null;
  return {
    session_id: sessionId,
    provider,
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

// A word of a provider that answers text without timings gets this much time when the answer states no duration.
const SYNTHETIC_WORD_MS = 300;

/**
 * The words of a file run's answer as a transcript's words: every channel's first alternative, in time
 * order. A channel answered as text only (no word timings) is split at white space, its words spread
 * evenly over the answer's stated duration.
 */
export function batchWords(response: BatchResponse, newId: () => string): FinalizedWord[] {
  const words: FinalizedWord[] = [];
  const metadata = response.metadata as Record<string, unknown> | null | undefined;
  const duration = typeof metadata?.duration === "number" && metadata.duration > 0 ? metadata.duration * 1000 : null;
  response.results.channels.forEach((channel, channelIndex) => {
    const alternative = channel.alternatives[0];
    if (!alternative) return;
    if (alternative.words.length === 0) {
      const texts = alternative.transcript.split(/\s+/).filter((text) => text !== "");
      const each = duration !== null && texts.length > 0 ? duration / texts.length : SYNTHETIC_WORD_MS;
      texts.forEach((text, i) =>
        words.push({ id: newId(), text, start_ms: Math.round(i * each), end_ms: Math.round((i + 1) * each), channel: channelIndex, state: "final", speaker_index: null }),
      );
      return;
    }
    for (const word of alternative.words) {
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
  });
  return words.sort((a, b) => a.start_ms - b.start_ms);
}

export interface BatchProgress {
  /** 0 to 1; null before the provider says how far it is. */
  percentage: number | null;
  partialText: string | null;
}

/** The run ended because it was stopped (Stop, or the capture it recovered ended). */
export class BatchRunStopped extends Error {
  constructor() {
    super("The transcription was stopped.");
  }
}

export interface BatchRunDeps {
  start: (params: TranscriptionParams) => Promise<null>;
  /** Listens to the file runs' events; gives the function that stops listening. */
  listen: (handler: (event: TranscriptionEvent) => void) => () => void;
}

/**
 * One file run: listens first, starts, reports its progress, and resolves with the provider's answer;
 * rejects with the run's error text, or with `BatchRunStopped`.
 */
export async function runBatchTranscription(params: TranscriptionParams, deps: BatchRunDeps, onProgress: (progress: BatchProgress) => void = () => {}): Promise<BatchResponse> {
  let unlisten = () => {};
  const answer = new Promise<BatchResponse>((resolve, reject) => {
    unlisten = deps.listen((event) => {
      if (event.session_id !== params.session_id) return;
      if (event.type === "completed") resolve(event.response);
      else if (event.type === "failed") reject(new Error(event.error));
      else if (event.type === "stopped") reject(new BatchRunStopped());
      else if (event.type === "progress" && (event.event.type === "progress" || event.event.type === "segment")) {
        const partialText = event.event.type === "progress" ? event.event.partial_text : null;
        onProgress({ percentage: Math.min(1, Math.max(0, event.event.percentage)), partialText });
      }
    });
  });
  try {
    await deps.start(params);
    return await answer;
  } finally {
    unlisten();
  }
}

/**
 * The row that marks the session's recording among its attachments ("session_audio", the file in the
 * session's folder), which voiceprint extraction names as its source; written when the session has none.
 */
export function recordingAttachmentStatement(sessionId: string, filePath: string, id: string): Statement {
  const filename = filePath.split(/[\\/]/).pop() ?? "";
  return {
    sql:
      "INSERT INTO main.session_attachments (id, workspace_id, session_id, filename, relative_path, content_type, storage_kind, source_type, cloud_sync_enabled) " +
      "SELECT ?, workspace_id, id, ?, ?, ?, 'local_file', 'session_audio', 0 FROM main.sessions WHERE id = ? AND NOT EXISTS " +
      "(SELECT 1 FROM main.session_attachments WHERE session_id = ? AND source_type = 'session_audio' AND deleted_at IS NULL)",
    params: [id, filename, filename, AUDIO_CONTENT_TYPES[filename.split(".").pop() ?? ""] ?? "", sessionId, sessionId],
  };
}

const AUDIO_CONTENT_TYPES: Record<string, string> = { mp3: "audio/mpeg", wav: "audio/wav", ogg: "audio/ogg" };

/**
 * When the session's recording began, which its words count from (parameters: the session id twice,
 * then the time to take when no transcript says): the start of its latest live transcript, which
 * recorded it, else of its earliest transcript (an imported recording's first run), else that time. So a
 * later run's words line up with the earlier transcripts' instead of starting when the run did.
 */
export const RECORDING_START_SQL =
  "COALESCE((SELECT started_at_ms FROM main.transcripts WHERE session_id = ? AND source = 'live' AND deleted_at IS NULL ORDER BY started_at_ms DESC LIMIT 1), " +
  "(SELECT MIN(started_at_ms) FROM main.transcripts WHERE session_id = ? AND deleted_at IS NULL), ?)";

const wordsEnd = (words: readonly FinalizedWord[]) => words.reduce((latest, word) => Math.max(latest, word.end_ms), 0);

export interface SessionTranscriptionDeps extends BatchRunDeps {
  db: DbBridge;
  audioPath: (sessionId: string) => Promise<string>;
  /** Voiceprint candidates from the new transcript's speakers; only when remembering speakers is on. */
  extractVoiceprints: (sessionId: string, transcriptId: string, audioPath: string) => Promise<number>;
  log: (message: string) => void;
  newId: () => string;
  now: () => number;
  /** Sync is told of each run ("transcription"), so that it yields to it. */
  activities: SyncActivityCommands;
}

/**
 * Transcribes the session's recording with `provider` (the session's own id is the run's) and stores
 * the words as one new transcript in the session's workspace, timed from the recording's start
 * (`RECORDING_START_SQL`), leaving earlier ones as they are; resolves to the number of words,
 * rejects with the run's error text. The recording is marked as the session's audio attachment when
 * nothing marks it yet. Then, with `general.remember_speakers` on, extracts voiceprint candidates; a
 * failure there is only logged. Sync yields to the run while it lasts.
 */
export function transcribeRecording(
  sessionId: string,
  document: SettingsDocument,
  provider: BatchProvider,
  apiKey: string,
  deps: SessionTranscriptionDeps,
  onProgress?: (progress: BatchProgress) => void,
): Promise<number> {
  return withSyncActivity("transcription", `${sessionId}:${deps.newId()}`, async () => {
    const startedAt = deps.now();
    const filePath = await deps.audioPath(sessionId);
    const params = batchTranscriptionParams(sessionId, filePath, document, provider, apiKey);
    const response = await runBatchTranscription(params, deps, onProgress);
    const words = batchWords(response, deps.newId);
    const transcriptId = deps.newId();
    await executeTransaction(
      [
        {
          sql:
            "INSERT INTO main.transcripts (id, workspace_id, session_id, source, provider, model, language, started_at_ms, ended_at_ms, words_json) " +
            `SELECT ?, s.workspace_id, s.id, 'batch', ?, ?, ?, r.ms, r.ms + ?, ? FROM main.sessions s, (SELECT ${RECORDING_START_SQL} AS ms) r WHERE s.id = ?`,
          params: [transcriptId, provider, params.model ?? "", params.languages[0] ?? "", wordsEnd(words), JSON.stringify(words), sessionId, sessionId, startedAt, sessionId],
          expectedRowsAffected: 1,
        },
        recordingAttachmentStatement(sessionId, filePath, deps.newId()),
      ],
      deps.db,
    );
    notifyBatchTranscriptionCompleted({ sessionId, transcriptId, words: words.length });
    if (member<boolean>(document, "general", "remember_speakers") && filePath) {
      await deps.extractVoiceprints(sessionId, transcriptId, filePath).catch((reason: unknown) =>
        deps.log(`Voiceprint candidates of session ${sessionId} were not extracted: ${reason instanceof Error ? reason.message : String(reason)}`),
      );
    }
    return words.length;
  }, deps.activities);
}

/** The provider's display name. */
export function providerDisplayName(provider: string): string {
  return sttProvider(provider)?.name ?? provider;
}
