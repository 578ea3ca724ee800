// What a dictation takes from Settings: the microphone, the live preview's connection (the
// transcription provider's address, model and key, one 16 kHz channel, the spoken languages and the
// vocabulary, one speaker), and the batch run of its file when no preview text came.

import type { BatchResponse, PreviewConfig, TranscriptionParams } from "../bindings";
import { captureSetupProblem } from "../capture/params";
import { batchProviderId, batchTranscriptionParams, providerDisplayName } from "../capture/later-transcription";
import { sttProvider } from "../data/providers";
import { dictionaryTerms, member, spokenLanguages, sttBaseUrl, type SettingsDocument } from "../data/settings";
import type { DictationSetup } from "./controller";

export const DEFAULT_SHORTCUT = "Control+Alt+Space";

export interface DictationSettings {
  enabled: boolean;
  shortcut: string;
  handsFree: boolean;
  livePreview: boolean;
}

export function dictationSettings(document: SettingsDocument): DictationSettings {
  const shortcut = member<string>(document, "dictation", "shortcut").trim();
  return {
    enabled: member<boolean>(document, "dictation", "enabled"),
    shortcut: shortcut === "" ? DEFAULT_SHORTCUT : shortcut,
    handsFree: member<boolean>(document, "dictation", "hands_free"),
    livePreview: member<boolean>(document, "dictation", "live_preview"),
  };
}

/** The live preview's connection with the transcription settings' provider. */
export function previewConfig(document: SettingsDocument, providerId: string, apiKey: string): PreviewConfig {
  const provider = sttProvider(providerId);
  return {
    provider: providerId,
    baseUrl: sttBaseUrl(document, providerId).trim() || provider?.defaultBaseUrl || "",
    apiKey,
    params: {
      model: member<string | null>(document, "ai", "current_stt_model")?.trim() || provider?.defaultModel || null,
      channels: 1,
      sample_rate: 16000,
      languages: spokenLanguages(document),
      keywords: dictionaryTerms(document),
      num_speakers: 1,
      min_speakers: null,
      max_speakers: null,
      custom_query: null,
    },
  };
}

/** A dictation's settings and the provider its file goes to; kept from the press to the batch run. */
export interface DictationConnection {
  setup: DictationSetup;
  document: SettingsDocument;
  providerId: string;
  apiKey: string;
}

/** Rejects with the sentence that says what Settings lack (a provider, its key). */
export async function dictationConnection(document: SettingsDocument, readKey: (provider: string) => Promise<string | null>): Promise<DictationConnection> {
  const providerId = member<string | null>(document, "ai", "current_stt_provider");
  const apiKey = providerId ? await readKey(providerId) : null;
  const problem = captureSetupProblem(document, apiKey, "dictating");
  if (problem || !providerId || !apiKey) throw new Error(problem ?? "Choose a transcription provider in Settings before dictating.");
  const livePreview = dictationSettings(document).livePreview;
  const microphone = member<string>(document, "general", "microphone_device");
  return {
    setup: {
      microphone: microphone === "" ? null : microphone,
      preview: livePreview ? previewConfig(document, providerId, apiKey) : null,
      previewEnabled: livePreview,
    },
    document,
    providerId,
    apiKey,
  };
}

/** The file run's parameters; rejects with a sentence when the provider takes no files. */
export function dictationBatchParams(connection: DictationConnection, runId: string, filePath: string): TranscriptionParams {
  const provider = batchProviderId(connection.providerId);
  if (!provider) throw new Error(`${providerDisplayName(connection.providerId)} cannot transcribe recordings. Turn on the live preview in Settings > Dictation.`);
  return batchTranscriptionParams(runId, filePath, connection.document, provider, connection.apiKey);
}

/** A file run's answer as one text: each channel's first alternative. */
export function batchText(response: BatchResponse): string {
  return response.results.channels
    .map((channel) => channel.alternatives[0]?.transcript.trim() ?? "")
    .filter((text) => text !== "")
    .join(" ");
}
