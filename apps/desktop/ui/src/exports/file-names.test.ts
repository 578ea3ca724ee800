import { describe, expect, it } from "vitest";
import { chosenExportPath, exportFileName, NAME_BYTES, safeFileName } from "./file-names";

describe("export file names", () => {
  it.each([
    ["Quarterly planning", "Quarterly planning"],
    ["Q2/Q3 review: draft #2", "Q2 Q3 review draft 2"],
    ["../../.bashrc", "bashrc"],
    [".hidden", "hidden"],
    ["...", "Untitled session"],
    ["", "Untitled session"],
    ["   ", "Untitled session"],
    ["a\u0000b\nc\td", "a b c d"],
    ["notes.", "notes"],
    ["v1.2_final-cut", "v1.2_final-cut"],
    ["Café Müller", "Café Müller"],
    ["Cafe\u0301", "Café"], // decomposed: the accent stays with its letter
    ["\u0301x", "x"], // a mark without a letter is not kept
    ["日本の会議 ２", "日本の会議 ２"],
    ["हिन्दी बैठक", "हिन्दी बैठक"],
    ["$(rm -rf ~) `x` <script>", "rm -rf x script"],
    ["emoji 🎉 party", "emoji party"],
    ["C:\\Users\\ana", "C Users ana"],
    ["invoice\u202Efdp.exe", "invoice fdp.exe"], // a right-to-left override is not kept
  ])("%j becomes %j", (title, name) => {
    expect(safeFileName(title)).toBe(name);
  });

  it("keeps only the allowed signs, never a leading dot, within the byte bound, on any input", () => {
    const samples = ["x".repeat(500), "é".repeat(300), "日".repeat(120), ". ".repeat(200) + "a", "a" + " .".repeat(150)];
    for (const title of samples) {
      const name = safeFileName(title);
      expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(NAME_BYTES);
      expect(name).toMatch(/^[\p{L}\p{Nd}_-][\p{L}\p{M}\p{Nd} ._-]*$/u);
      expect(name.endsWith(".")).toBe(false);
    }
  });

  it("names the file with its extension, and makes a name chosen in the dialog safe in its folder", () => {
    expect(exportFileName("Weekly sync", "pdf")).toBe("Weekly sync.pdf");
    expect(exportFileName("", "md")).toBe("Untitled session.md");
    expect(chosenExportPath("/home/ana/Exports/Weekly.PDF", "pdf")).toBe("/home/ana/Exports/Weekly.PDF");
    expect(chosenExportPath("/home/ana/Exports/Q2: plan", "pdf")).toBe("/home/ana/Exports/Q2: plan.pdf");
    expect(chosenExportPath("/home/ana/notes.txt", "md")).toBe("/home/ana/notes.txt.md");
    expect(chosenExportPath("/x.md", "md")).toBe("/x.md");
  });
});
