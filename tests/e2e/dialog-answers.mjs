// The headless executable answers each file chooser (plugin:dialog|open and |save) with the first
// member of a queue file that the harness names for every start (BREVANTO_TEST_DIALOG_ANSWERS, beside
// the private home); nothing queued answers null, as a cancelled chooser. A two-button message dialog
// of the back end's own (the approval of another computer) takes a first member true or false.

import { readFile, rename, writeFile } from "node:fs/promises";
import { invokeInPage } from "./harness.mjs";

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

/**
 * The user picks each of `paths` in the back end's open chooser of `page`'s window (the answers queued,
 * the chooser opened by the page), so that the window's commands may then read those files.
 */
export async function pickFiles(app, page, paths) {
  await queueDialogAnswers(app, paths);
  for (const path of paths) {
    const answer = await invokeInPage(page, "plugin:dialog|open", { options: {} });
    if (answer.resolved !== path) throw new Error(`the chooser answered ${JSON.stringify(answer)} instead of ${path}`);
  }
}
