// The start parameters of a capture session, from the settings and the provider's key.

import type { CaptureParams } from "../bindings";
import { dictionaryTerms, member, spokenLanguages, sttBaseUrl, type SettingsDocument } from "../data/settings";
import { sttProvider } from "../data/providers";

export type { CaptureParams };

/** Why capture (or what `doing` names) cannot start yet, as a sentence for the user; null when it can. */
export function captureSetupProblem(document: SettingsDocument, apiKey: string | null, doing = "recording"): string | null {
  const providerId = member<string | null>(document, "ai", "current_stt_provider");
  if (!providerId) return `Choose a transcription provider in Settings before ${doing}.`;
  const provider = sttProvider(providerId);
  const name = provider?.name ?? providerId;
  if (!apiKey) return `Add your ${name} API key in Settings before ${doing}.`;
  return null;
}

/**
 * A recording without live transcription: the capture's batch mode, which needs no provider. Its audio
 * is kept whatever "Keep recordings" says, since the audio is all it makes.
 */
export function buildAudioOnlyParams(sessionId: string, document: SettingsDocument, participantHumanIds: readonly string[] = []): CaptureParams {
  const microphone = member<string>(document, "general", "microphone_device");
  return {
    session_id: sessionId,
    retain_audio: true,
    languages: [],
    onboarding: false,
    model: "",
    base_url: "",
    api_key: "",
    keywords: [],
    mic_device: microphone === "" ? null : microphone,
    transcription_mode: "batch",
    participant_human_ids: [...participantHumanIds],
    self_human_id: null,
  };
}

export function buildCaptureParams(
  sessionId: string,
  document: SettingsDocument,
  apiKey: string,
  participantHumanIds: readonly string[] = [],
): CaptureParams {
  const providerId = member<string | null>(document, "ai", "current_stt_provider") ?? "";
  const provider = sttProvider(providerId);
  const model = member<string | null>(document, "ai", "current_stt_model") || provider?.defaultModel || "";
  const microphone = member<string>(document, "general", "microphone_device");
  return {
    session_id: sessionId,
    retain_audio: member<boolean>(document, "general", "save_recordings"),
    languages: spokenLanguages(document),
    onboarding: false,
    model,
    base_url: sttBaseUrl(document, providerId).trim() || provider?.defaultBaseUrl || "",
    api_key: apiKey,
    keywords: dictionaryTerms(document),
    mic_device: microphone === "" ? null : microphone,
    transcription_mode: "live",
    participant_human_ids: [...participantHumanIds],
    self_human_id: null,
  };
}
