import { afterEach, describe, expect, it, vi } from "vitest";
import { member, mergedSection, normalizeDocument, saveSection, spokenLanguages, type SettingsDocument } from "./settings";

describe("section merge", () => {
  const document: SettingsDocument = {
    general: { theme: "dark", save_recordings: false, unknown_member: 3 },
    ai: { current_stt_provider: "deepgram" },
  };

  it("sends the whole section with the change laid over it, and no other section", () => {
    expect(mergedSection(document, "general", { theme: "light" })).toEqual({
      general: { theme: "light", save_recordings: false, unknown_member: 3 },
    });
  });

  it("starts a section the document lacks", () => {
    expect(mergedSection(document, "language", { spoken_languages: '["de"]' })).toEqual({
      language: { spoken_languages: '["de"]' },
    });
  });

  it("merges over the document as loaded at save time, not an older copy", async () => {
    vi.stubGlobal("window", { dispatchEvent: () => true });
    const saved: unknown[] = [];
    const fresh = { general: { theme: "dark", show_app_in_dock: false } };
    await saveSection("general", { floating_bar_enabled: false }, { load: async () => fresh, save: async (s) => saved.push(s) });
    expect(saved).toEqual([{ general: { theme: "dark", show_app_in_dock: false, floating_bar_enabled: false } }]);
  });

  it("runs quick saves of one section one after the other, so that neither change is lost", async () => {
    vi.stubGlobal("window", { dispatchEvent: () => true });
    let stored: SettingsDocument = { ai: { current_llm_model: "old", current_llm_reasoning_effort: "default" } };
    // A store whose write lands a moment after it is asked for, as the back end's does.
    const api = {
      load: async () => structuredClone(stored),
      save: (document: SettingsDocument) => new Promise<void>((done) => setTimeout(() => ((stored = { ...stored, ...document }), done()), 5)),
    };
    await Promise.all([
      saveSection("ai", { current_llm_model: "fake-large" }, api),
      saveSection("ai", { current_llm_reasoning_effort: "low" }, api),
    ]);
    expect(stored.ai).toEqual({ current_llm_model: "fake-large", current_llm_reasoning_effort: "low" });
  });
});

afterEach(() => vi.unstubAllGlobals());

describe("reading members", () => {
  it.each([
    { name: "absent member", document: {}, expected: "system" },
    { name: "null member", document: { general: { theme: null } }, expected: "system" },
    { name: "wrong type", document: { general: { theme: 5 } }, expected: "system" },
    { name: "set member", document: { general: { theme: "dark" } }, expected: "dark" },
  ])("$name", ({ document, expected }) => {
    expect(member(normalizeDocument(document), "general", "theme")).toBe(expected);
  });

  it.each([
    { text: '["en","de"]', expected: ["en", "de"] },
    { text: "not json", expected: [] },
    { text: '{"en":1}', expected: [] },
    { text: '["en",4]', expected: ["en"] },
  ])("spoken languages from $text", ({ text, expected }) => {
    expect(spokenLanguages({ language: { spoken_languages: text } })).toEqual(expected);
  });

  it("a document that is not an object of sections reads as empty", () => {
    expect(normalizeDocument([1])).toEqual({});
    expect(normalizeDocument({ general: "x", ai: {} })).toEqual({ ai: {} });
  });
});
