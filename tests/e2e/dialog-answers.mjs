// The headless executable answers each file chooser (plugin:dialog|open and |save) with the first
// member of a queue file that the harness names for every start (BREVANTO_TEST_DIALOG_ANSWERS, beside
// the private home); nothing queued answers null, as a cancelled chooser. A two-button message dialog
// of the back end's own (the approval of another computer) takes a first member true or false.

import { readFile, rename, writeFile } from "node:fs/promises";

/** The answers still queued for `app`'s choosers. */
export async function queuedDialogAnswers(app) {
  try {
    return JSON.parse(await readFile(app.dialogAnswers, "utf8"));
  } catch (error) {
    if (error.code === "ENOENT") return [];
    throw error;
  }
}

/** Adds `answers` (paths, or null for a cancelled chooser; true or false for a message dialog) to the end of `app`'s queue. */
export async function queueDialogAnswers(app, answers) {
  const queue = [...(await queuedDialogAnswers(app)), ...answers];
  // Renamed into place, so that the executable never reads half of it.
  const partial = `${app.dialogAnswers}.writing`;
  await writeFile(partial, JSON.stringify(queue));
  await rename(partial, app.dialogAnswers);
}
