// PDF export through the bridge: the real executable runs the typesetter beside it and writes the file
// into the export folder the user kept (~/Documents here, kept in an earlier run).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, startWithConnectedPage } from "./harness.mjs";

const SPEAKERS = ["Ana Souza", "Bo Lindqvist", "Chen Wei"];

// A 45-minute meeting: an utterance about every 30 s.
function meetingInput() {
  const items = [];
  for (let i = 0; i < 90; i += 1) {
    items.push({ speaker: SPEAKERS[i % 3], text: `Point ${i + 1}: we looked at the rollout plan for region ${i % 7}.` });
  }
  items.push({ text: "Someone joined late." });
  return {
    enhancedMd:
      "## Decisions\n\n- Ship the **beta** on Monday\n- Keep `feature_flag` off\n\n## Action items\n\n1. Ana writes the notes\n2. Bo books the room",
    memoMd: "Ask about the *budget* before Friday.",
    transcript: { items },
    metadata: {
      title: "Quarterly planning",
      createdAt: "March 3, 2025 at 10:00",
      participants: SPEAKERS,
      eventTitle: "Q2 planning",
      duration: "45 min",
    },
  };
}

describe("PDF export", () => {
  let session;
  let folder;

  before(async () => {
    session = await startWithConnectedPage({}, {
      prepareHome: async (home) => {
        await mkdir(join(home, "Documents"));
        await mkdir(join(home, "data", "brevanto"), { recursive: true });
        await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({ general: { export_directory: join(home, "Documents") } }));
      },
    });
    folder = join(session.app.home, "Documents");
  });

  after(async () => {
    await session?.close();
  });

  it("writes a meeting's PDF with its title, sections and speakers", async () => {
    const path = join(folder, "Quarterly planning.pdf");
    const { resolved, refused } = await invokeInPage(session.page, "plugin:export|export", { path, input: meetingInput() });
    assert.equal(refused, undefined);
    assert.equal(resolved, path);
    assert.deepEqual(await readdir(folder), ["Quarterly planning.pdf"]);

    const text = execFileSync("pdftotext", ["-raw", path, "-"], { encoding: "utf8" });
    for (const expected of ["Quarterly planning", "Memo", "Summary", "Transcript", "Exported from Brevanto", "Unknown:"]) {
      assert.ok(text.includes(expected), `"${expected}" in the PDF`);
    }
    for (const speaker of SPEAKERS) assert.ok(text.includes(`${speaker}:`), `speaker ${speaker}`);
    assert.ok(text.includes("Point 90: we looked at the rollout plan for region 5."));
    const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [path], { encoding: "utf8" }))[1]);
    assert.ok(pages >= 5, `${pages} pages: title page, memo, summary and a transcript of several pages`);
  });

  it("says why when the folder is not there", async () => {
    const { refused } = await invokeInPage(session.page, "plugin:export|export", {
      path: join(folder, "missing", "out.pdf"),
      input: { enhancedMd: "x" },
    });
    assert.equal(
      refused,
      `Export refused: "${join(folder, "missing", "out.pdf")}" is not in the export folder, "${folder}", and was not chosen in the save dialog. ` +
        "Export again and choose the place in the dialog.",
    );
  });
});
