// "Import recording…" cut short: the app is killed with SIGKILL while it converts a long recording
// into a new session, then started again on the same folders. The killed import had written part of
// the MP3; the next start removes it with the session's folder, and the list shows no session of it.

import assert from "node:assert/strict";
import { mkdtemp, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { eventually, openBrowser, openConnectedPage, photograph, rows, startBrevanto } from "./harness.mjs";
import { toneWav } from "./tone-wav.mjs";

const LIMIT_MS = 30_000;
const TITLE = "Long call";

describe("an import the app did not live to end", () => {
  let files;
  let killed;
  let restarted;
  let browser;

  before(async () => {
    files = await mkdtemp(join(tmpdir(), "brevanto-e2e-import-interrupted-"));
    // Long enough that its conversion is still running when the app is killed.
    await writeFile(join(files, `${TITLE}.wav`), toneWav(40 * 60));
    killed = await startBrevanto();
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    // Both starts share one home: the last to stop removes it.
    await killed?.stop();
    await restarted?.stop();
    if (files) await rm(files, { recursive: true, force: true });
  });

  const sessionsDir = (app) => join(app.home, "data", "brevanto", "sessions");
  const entriesOf = async (app) => (await readdir(sessionsDir(app), { recursive: true }).catch(() => [])).sort();

  it("removes at the next start what the killed import left, and lists no session of it", async () => {
    const page = await openConnectedPage(browser, killed);
    const before = await entriesOf(killed);
    await queueDialogAnswers(killed, [join(files, `${TITLE}.wav`)]);
    await page.getByRole("button", { name: "Import recording…" }).click();
    await page.getByText(/Importing the recording… [1-9]\d*%/).waitFor({ timeout: LIMIT_MS });
    const partial = await eventually(async () => (await entriesOf(killed)).find((path) => path.endsWith("audio.mp3.tmp")), "part of the MP3 on disk", LIMIT_MS);

    killed.child.kill("SIGKILL");
    await killed.exited;
    await page.close();
    assert.ok((await entriesOf(killed)).includes(partial), "the killed import left part of its MP3");

    restarted = await startBrevanto({}, { home: killed.home });
    killed = null;
    const again = await openConnectedPage(browser, restarted);
    await again.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    await eventually(async () => JSON.stringify(await entriesOf(restarted)) === JSON.stringify(before), "the import's folder to go", LIMIT_MS);
    assert.deepEqual(rows(restarted, `SELECT count(*) AS n FROM sessions WHERE title = '${TITLE}'`), [{ n: 0 }]);
    assert.equal(await again.getByText(TITLE).count(), 0);
    await photograph(again, "import-interrupted/after-restart");
  });
});
