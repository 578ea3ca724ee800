import { describe, expect, it } from "vitest";
import { languageNames, readSpokenLanguages, refusedLanguagesText } from "./languages";

const codes = ["de", "en", "es", "fr", "pt", "zh"];
const names = languageNames(codes, ["en", "de"]);

describe("spoken languages as typed", () => {
  it.each([
    ["english, zz, 🎉", ["en"], ["zz", "🎉"]],
    ["en, de", ["en", "de"], []],
    ["en de;fr", ["en", "de", "fr"], []],
    ["EN-us, pt_br, zh-hant-tw", ["en-US", "pt-BR", "zh-Hant-TW"], []],
    ["German, Deutsch, französisch", ["de", "fr"], []],
    ["en, English, EN", ["en"], []],
    ["klingon, x-en, en-", [], ["klingon", "x-en", "en-"]],
    ["de-XX, de-ZZ, zh-Xxxx, pt-999, es-419, de-AT", ["es-419", "de-AT"], ["de-XX", "de-ZZ", "zh-Xxxx", "pt-999"]],
    ["  ,, ", [], []],
  ])("%j", (typed, saved, refused) => {
    expect(readSpokenLanguages(typed, codes, names)).toEqual({ codes: saved, refused });
  });

  it("names what it refused", () => {
    expect(refusedLanguagesText(["zz"])).toBe('"zz" is not a language code. Type codes such as en or de, or language names such as English, separated by commas.');
    expect(refusedLanguagesText(["zz", "🎉"])).toMatch(/^"zz", "🎉" are not language codes\./);
  });
});
