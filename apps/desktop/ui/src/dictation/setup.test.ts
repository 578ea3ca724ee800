import { describe, expect, it } from "vitest";
import { batchText, dictationBatchParams, dictationConnection, dictationSettings } from "./setup";

const document = {
  ai: { current_stt_provider: "deepgram", current_stt_model: "nova-2", stt_base_urls: { deepgram: " http://127.0.0.1:7000 " } },
  language: { spoken_languages: '["en","de"]' },
  personalization: { dictionary_terms: '["Brevanto"]' },
  general: { microphone_device: "USB Mic" },
  dictation: { enabled: true, shortcut: "  ", live_preview: true },
};

describe("dictation setup", () => {
  it("builds the preview's connection from the transcription settings: one 16 kHz channel, one speaker", async () => {
    const connection = await dictationConnection(document, async () => "key-1");
    expect(connection.setup).toEqual({
      microphone: "USB Mic",
      previewEnabled: true,
      preview: {
        provider: "deepgram",
        baseUrl: "http://127.0.0.1:7000",
        apiKey: "key-1",
        params: { model: "nova-2", channels: 1, sample_rate: 16000, languages: ["en", "de"], keywords: ["Brevanto"], num_speakers: 1, min_speakers: null, max_speakers: null, custom_query: null },
      },
    });
    expect(dictationSettings(document).shortcut).toBe("Control+Alt+Space");
    expect(dictationBatchParams(connection, "run", "/tmp/d.wav")).toMatchObject({ session_id: "run", provider: "deepgram", file_path: "/tmp/d.wav", api_key: "key-1" });
  });

  it("without the preview sends none; without a provider or key says what Settings lack", async () => {
    const plain = await dictationConnection({ ...document, dictation: { live_preview: false }, general: {} }, async () => "k");
    expect(plain.setup).toEqual({ microphone: null, preview: null, previewEnabled: false });
    await expect(dictationConnection({}, async () => "k")).rejects.toThrow("Choose a transcription provider in Settings before dictating.");
    await expect(dictationConnection(document, async () => null)).rejects.toThrow("Add your Deepgram API key in Settings before dictating.");
  });

  it("joins the channels' first alternatives of a file run", () => {
    const alt = (transcript: string) => ({ alternatives: [{ transcript, confidence: 1, words: [] }] });
    expect(batchText({ metadata: null, results: { channels: [alt(" hello "), alt(""), alt("world")] } })).toBe("hello world");
  });
});
