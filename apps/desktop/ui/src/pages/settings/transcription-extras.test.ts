import { describe, expect, it } from "vitest";
import { languageNames } from "../../data/languages";
import { languageErrorText, languageSuggestions, languageSupportText, parseTerms, withSuggestion } from "./TranscriptionExtras";

describe("language support notice", () => {
  it("names the providers of the Provider menu that do transcribe the languages, the chosen one left out", () => {
    expect(languageSupportText("deepgram", "nova-3", ["en", "cy"], ["soniox", "deepgram", "argmax", "gladia"])).toBe(
      "Deepgram with the model nova-3 does not transcribe en, cy live. Providers that do: Soniox, Gladia.",
    );
    expect(languageSupportText("gladia", null, ["xx"], ["argmax", "mistral"])).toBe(
      "Gladia does not transcribe xx live. No other provider in the Provider menu transcribes all of them live.",
    );
  });

  it("turns an unknown code into a sentence", () => {
    expect(languageErrorText("unknown_language: Invalid language code: klingon")).toBe('"klingon" is not a language code. Use two-letter codes such as en or de.');
    expect(languageErrorText("something else")).toBe("Could not check the languages: something else.");
  });
});

describe("language suggestions", () => {
  const codes = ["da", "de", "el", "en", "es", "et", "pt"];
  const names = languageNames(codes, ["en"]);
  it.each([
    ["", []],
    ["e", ["el", "en", "es", "et"]],
    ["en, e", ["el", "es", "et"]],
    ["de", []],
    ["DE, E", ["el", "en", "es", "et"]],
    ["ger", ["German (de)"]],
    ["en, Eng", []],
    ["de, en", []],
    ["de; portu", ["Portuguese (pt)"]],
    ["es, da e", ["el", "en", "et"]],
  ])("%j", (typed, expected) => {
    expect(languageSuggestions(typed as string, codes, names).map((suggestion) => suggestion.label)).toEqual(expected);
  });

  it("puts a picked code in place of the word typed, a picked name in place of the entry", () => {
    expect(withSuggestion("de, e", { label: "en", code: "en" })).toBe("de, en, ");
    expect(withSuggestion("de, ger", { label: "German (de)", code: "de" })).toBe("de, de, ");
    expect(withSuggestion("Portu", { label: "Portuguese (pt)", code: "pt" })).toBe("pt, ");
  });
});

it("reads vocabulary terms from lines and commas, trimmed and without repeats", () => {
  expect(parseTerms(" Brevanto,\nKubernetes , ,\nBrevanto\n")).toEqual(["Brevanto", "Kubernetes"]);
});
