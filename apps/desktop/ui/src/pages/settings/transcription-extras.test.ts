import { describe, expect, it } from "vitest";
import { languageErrorText, languageSuggestions, languageSupportText, parseTerms } from "./TranscriptionExtras";

describe("language support notice", () => {
  it("names the providers that do transcribe the languages, the chosen one left out", () => {
    expect(languageSupportText("deepgram", "nova-3", ["en", "cy"], ["soniox", "deepgram", "argmax"])).toBe(
      "Deepgram with the model nova-3 does not transcribe en, cy live. Providers that do: Soniox, Argmax.",
    );
    expect(languageSupportText("gladia", null, ["xx"], [])).toBe("Gladia does not transcribe xx live. No provider Brevanto knows transcribes all of them live.");
  });

  it("turns an unknown code into a sentence", () => {
    expect(languageErrorText("unknown_language: Invalid language code: klingon")).toBe('"klingon" is not a language code. Use two-letter codes such as en or de.');
    expect(languageErrorText("something else")).toBe("Could not check the languages: something else.");
  });
});

describe("language code suggestions", () => {
  const codes = ["da", "de", "el", "en", "es", "et"];
  it.each([
    ["", []],
    ["e", ["el", "en", "es", "et"]],
    ["en, e", ["el", "es", "et"]],
    ["de", []],
    ["DE, E", ["el", "en", "es", "et"]],
  ])("%j", (typed, expected) => {
    expect(languageSuggestions(typed as string, codes)).toEqual(expected);
  });
});

it("reads vocabulary terms from lines and commas, trimmed and without repeats", () => {
  expect(parseTerms(" Brevanto,\nKubernetes , ,\nBrevanto\n")).toEqual(["Brevanto", "Kubernetes"]);
});
