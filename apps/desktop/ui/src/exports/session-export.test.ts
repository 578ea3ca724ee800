import { describe, expect, it } from "vitest";
import type { ExportInput } from "../bindings";
import type { SettingsDocument } from "../data/settings";
import type { SaveFileDialogOptions } from "../dialogs";
import { exportFolder, exportSession, exportSessionInBrowser, type BrowserExportDeps, type SessionExportDeps } from "./session-export";

const input: ExportInput = {
  enhancedMd: "Summary text",
  memoMd: "My note",
  transcript: { items: [{ speaker: "Ana", text: "Hello" }] },
  metadata: { title: "Q2/Q3: plan", createdAt: "3 Mar 2026, 10:00", participants: [], eventTitle: null, duration: null },
};

function deps(settings: SettingsDocument, answer: string | null) {
  const calls: unknown[][] = [];
  const dialogs: SaveFileDialogOptions[] = [];
  const made: SessionExportDeps = {
    input: async () => input,
    settings: async () => settings,
    saveDialog: async (options) => (dialogs.push(options), answer),
    keepFolder: async (file) => (calls.push(["keep", file]), file.slice(0, file.lastIndexOf("/"))),
    writePdf: async (path, given) => (calls.push(["pdf", path, given]), path),
    writeText: async (path, content) => (calls.push(["text", path, content]), path),
  };
  return { made, calls, dialogs };
}

describe("exporting a session", () => {
  it.each([
    [{ general: { export_directory: "/home/ana/Exports/" } }, "/home/ana/Exports"],
    [{ general: { export_directory: " /srv/out " } }, "/srv/out"],
    [{ general: { export_directory: "/" } }, "/"],
    [{ general: { export_directory: "" } }, null],
    [{ general: { export_directory: "Exports" } }, null],
    [{ general: { export_directory: 7 } }, null],
    [{}, null],
  ])("the export folder of %j is %j", (settings, folder) => {
    expect(exportFolder(settings as SettingsDocument)).toBe(folder);
  });

  it("writes into the export folder under the safe title, without a dialog", async () => {
    const { made, calls, dialogs } = deps({ general: { export_directory: "/home/ana/Exports" } }, null);
    expect(await exportSession("pdf", true, made)).toEqual({ status: "written", path: "/home/ana/Exports/Q2 Q3 plan.pdf", keptFolder: null });
    expect(await exportSession("md", true, made)).toEqual({ status: "written", path: "/home/ana/Exports/Q2 Q3 plan.md", keptFolder: null });
    expect(dialogs).toEqual([]);
    expect(calls[0]).toEqual(["pdf", "/home/ana/Exports/Q2 Q3 plan.pdf", input]);
    expect(calls[1]![0]).toBe("text");
    expect(calls[1]![2]).toContain("## Memo\n\nMy note");
  });

  it("asks where without an export folder, keeps the folder only when told, and does nothing when cancelled", async () => {
    const kept = deps({}, "/home/ana/Work/Q2 plan.PDF");
    expect(await exportSession("pdf", true, kept.made)).toEqual({ status: "written", path: "/home/ana/Work/Q2 plan.PDF", keptFolder: "/home/ana/Work" });
    expect(kept.dialogs).toEqual([{ title: "Export as PDF", defaultPath: "Q2 Q3 plan.pdf", filters: [{ name: "PDF document", extensions: ["pdf"] }] }]);
    // The back end keeps the chosen file's folder before the file is written.
    expect(kept.calls.map((call) => call[0])).toEqual(["keep", "pdf"]);
    expect(kept.calls[0]).toEqual(["keep", "/home/ana/Work/Q2 plan.PDF"]);

    const once = deps({}, "/home/ana/Documents/x");
    expect(await exportSession("md", false, once.made)).toEqual({ status: "written", path: "/home/ana/Documents/x.md", keptFolder: null });
    expect(once.calls.map((call) => call[0])).toEqual(["text"]);

    const cancelled = deps({}, null);
    expect(await exportSession("pdf", true, cancelled.made)).toEqual({ status: "cancelled" });
    expect(cancelled.calls).toEqual([]);
  });

  it("tells the file the back end wrote, which is not the one asked for when that name was taken", async () => {
    const { made, calls } = deps({ general: { export_directory: "/home/ana/Exports" } }, null);
    made.writeText = async (path) => (calls.push(["text", path]), path.replace(/\.md$/, " (2).md"));
    expect(await exportSession("md", true, made)).toEqual({ status: "written", path: "/home/ana/Exports/Q2 Q3 plan (2).md", keptFolder: null });
    expect(calls).toEqual([["text", "/home/ana/Exports/Q2 Q3 plan.md"]]);
  });

  it("passes the back end's refusal on", async () => {
    const { made } = deps({ general: { export_directory: "/home/ana/Exports" } }, null);
    made.writePdf = async () => Promise.reject("No such file or directory (os error 2)");
    await expect(exportSession("pdf", false, made)).rejects.toBe("No such file or directory (os error 2)");
  });
});

describe("exporting a session in a browser tab", () => {
  function browserDeps(settings: SettingsDocument) {
    const calls: unknown[][] = [];
    const made: BrowserExportDeps = {
      input: async () => input,
      settings: async () => settings,
      writePdf: async (path) => (calls.push(["pdf", path]), path.replace(/\.pdf$/, " (2).pdf")),
      writeText: async (path) => (calls.push(["text", path]), path),
      downloadPdf: async (name, given) => void calls.push(["download pdf", name, given]),
      downloadText: (text, name) => void calls.push(["download text", name, text.includes("## Memo\n\nMy note")]),
    };
    return { made, calls };
  }

  it("downloads without an export folder, and writes nowhere else", async () => {
    const { made, calls } = browserDeps({});
    expect(await exportSessionInBrowser("pdf", made)).toEqual({ name: "Q2 Q3 plan.pdf", savedPath: null, folderRefusal: null });
    expect(await exportSessionInBrowser("md", made)).toEqual({ name: "Q2 Q3 plan.md", savedPath: null, folderRefusal: null });
    expect(calls).toEqual([
      ["download pdf", "Q2 Q3 plan.pdf", input],
      ["download text", "Q2 Q3 plan.md", true],
    ]);
  });

  it("downloads, then writes into the export folder, and keeps the download when the folder refuses", async () => {
    const { made, calls } = browserDeps({ general: { export_directory: "/home/ana/Exports" } });
    expect(await exportSessionInBrowser("md", made)).toEqual({ name: "Q2 Q3 plan.md", savedPath: "/home/ana/Exports/Q2 Q3 plan.md", folderRefusal: null });
    expect(calls.map((call) => call[0])).toEqual(["download text", "text"]);
    calls.length = 0;
    expect(await exportSessionInBrowser("pdf", made)).toEqual({ name: "Q2 Q3 plan.pdf", savedPath: "/home/ana/Exports/Q2 Q3 plan (2).pdf", folderRefusal: null });
    made.writePdf = async () => Promise.reject("Export refused: no");
    expect(await exportSessionInBrowser("pdf", made)).toEqual({ name: "Q2 Q3 plan.pdf", savedPath: null, folderRefusal: "Export refused: no" });
    made.downloadPdf = async () => Promise.reject("typst compile error: [x]");
    await expect(exportSessionInBrowser("pdf", made)).rejects.toBe("typst compile error: [x]");
  });
});
