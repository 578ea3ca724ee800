import { describe, expect, it } from "vitest";
import { buildCaptureParams, captureSetupProblem } from "./params";

describe("CaptureParams from settings and secret", () => {
  it("carries the chosen provider's model, base URL, key, microphone, languages and audio choice", () => {
    const params = buildCaptureParams(
      "s-1",
      {
        ai: { current_stt_provider: "deepgram", current_stt_model: "nova-2", stt_base_urls: { deepgram: " http://127.0.0.1:9000 " } },
        general: { microphone_device: "mic", save_recordings: false },
        language: { spoken_languages: '["en","de"]' },
        personalization: { dictionary_terms: '["Brevanto","Kubernetes"]' },
      },
      "secret-key",
    );
    expect(params).toEqual({
      session_id: "s-1",
      retain_audio: false,
      languages: ["en", "de"],
      onboarding: false,
      model: "nova-2",
      base_url: "http://127.0.0.1:9000",
      api_key: "secret-key",
      keywords: ["Brevanto", "Kubernetes"],
      mic_device: "mic",
      transcription_mode: "live",
      participant_human_ids: [],
      self_human_id: null,
    });
    expect(Object.keys(params)).toHaveLength(12);
  });

  it("falls back to the provider's default endpoint and model, the default microphone and keeping audio", () => {
    const params = buildCaptureParams("s-2", { ai: { current_stt_provider: "soniox", stt_base_urls: { deepgram: "http://x" } } }, "k");
    expect(params.base_url).toBe("https://stt-rt.soniox.com");
    expect(params.model).toBe("stt-rt-preview");
    expect(params.mic_device).toBeNull();
    expect(params.retain_audio).toBe(true);
    expect(params.languages).toEqual([]);
    expect(params.keywords).toEqual([]);
  });

  it.each([
    { name: "no provider", document: { ai: {} }, key: "k", problem: /Choose a transcription provider/ },
    { name: "no key", document: { ai: { current_stt_provider: "deepgram" } }, key: null, problem: /Add your Deepgram API key/ },
    { name: "empty key", document: { ai: { current_stt_provider: "deepgram" } }, key: "", problem: /Add your Deepgram API key/ },
    { name: "ready", document: { ai: { current_stt_provider: "deepgram" } }, key: "k", problem: null },
  ])("setup problem: $name", ({ document, key, problem }) => {
    const found = captureSetupProblem(document, key);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toMatch(problem);
  });
});
