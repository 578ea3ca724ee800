// The speech-to-text providers offered in the settings, with the default endpoint each one uses
// when its base URL is left empty (the back end's shipped addresses, generated into the bindings). The
// default is written in the form a server address of that provider takes: Deepgram's and OpenAI's
// requests add only their endpoint ("/listen", "/audio/transcriptions") to the address, so it carries the
// API's version path ("/v1"), which the settings' hint shows.

import { shippedSttAddresses } from "../bindings";

export interface SttProvider {
  id: string;
  name: string;
  defaultBaseUrl: string;
  defaultModel: string;
  /** What live transcription does when no spoken language is set: English, or the provider detects it. */
  withoutLanguages?: "english" | "detected";
}

export const STT_PROVIDERS: readonly SttProvider[] = [
  { id: "deepgram", name: "Deepgram", defaultBaseUrl: shippedSttAddresses.deepgram, defaultModel: "nova-3", withoutLanguages: "english" },
  { id: "assemblyai", name: "AssemblyAI", defaultBaseUrl: shippedSttAddresses.assemblyai, defaultModel: "universal-streaming" },
  { id: "soniox", name: "Soniox", defaultBaseUrl: shippedSttAddresses.soniox, defaultModel: "stt-rt-preview", withoutLanguages: "detected" },
  { id: "gladia", name: "Gladia", defaultBaseUrl: shippedSttAddresses.gladia, defaultModel: "solaria-1" },
  { id: "openai", name: "OpenAI", defaultBaseUrl: shippedSttAddresses.openai, defaultModel: "gpt-4o-transcribe" },
  { id: "elevenlabs", name: "ElevenLabs", defaultBaseUrl: shippedSttAddresses.elevenlabs, defaultModel: "scribe_v1" },
];

export function sttProvider(id: string | null | undefined): SttProvider | undefined {
  return STT_PROVIDERS.find((provider) => provider.id === id);
}

/** The secure store's scope of speech-to-text keys; the key of each secret is the provider id. */
export const STT_SECRET_SCOPE = "stt";
