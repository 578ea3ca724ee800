// Folders from the page against the real executable: made, renamed and deleted in the sidebar and on
// the folder page, with the vault's folders on disk following; a session with a recording moved into
// a folder (its audio.mp3 moves along) and out again; a name the vault refuses; the folder's
// instructions; materials added from the file input and a drop, listed, opened through the opener (a fake
// `xdg-open` first on PATH records it) and removed; a file above the headless bridge's limit refused
// before it is sent. Nothing outside the sessions folder and the database changes in the home.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { chmod, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

// The smallest PNG: one transparent pixel.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

describe("folders", () => {
  let session;
  let page;
  let home;
  let sessions; // the vault's sessions folder
  let fakeDir;
  let sessionId;
  let before_;
  const errors = [];
  const ls = async (...parts) => (await readdir(join(sessions, ...parts)).catch(() => [])).sort();
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  const folderRows = (app) => rows(app, "SELECT path, deleted_at IS NULL AS live, instructions FROM folders ORDER BY path");
  const folderOf = (app, id) => rows(app, `SELECT folder_path FROM sessions WHERE id = '${id}'`)[0]?.folder_path;
  const openFolder = (path) => page.goto(new URL(`/app/folder?path=${encodeURIComponent(path)}`, session.app.origin).href);
  const sidebarFolder = (name) => page.getByRole("navigation", { name: "Folders" }).getByRole("link", { name: new RegExp(`^${name} \\d+$`) });

  before(async () => {
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-folders-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    session = await startWithConnectedPage({ PATH: `${fakeDir}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" });
    page = session.page;
    home = session.app.home;
    sessions = join(home, "data", "brevanto", "sessions");
    watchErrors(page, errors);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });

    // A session with a recording: spoken audio imported into its folder on disk.
    sessionId = await newSessionInPage(page, session.app, "Planning");
    const wav = join(fakeDir, "speech.wav");
    execFileSync("espeak-ng", ["-w", wav, "Folders keep the planning sessions together."]);
    const data = [...(await readFile(wav))];
    const imported = await invokeInPage(page, "plugin:fs-sync|audio_import_data", { sessionId, data, filename: "speech.wav", contentType: "audio/wav" });
    assert.equal(imported.resolved, join(sessions, sessionId, "audio.mp3"), JSON.stringify(imported));
    before_ = await homeListing(home);
  });

  after(async () => {
    await session?.close();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  it("makes folders from the sidebar and the folder page, refusing a name the vault refuses", async () => {
    await page.goto(new URL("/app", session.app.origin).href);
    await page.getByText("No folders yet.").waitFor();
    await page.getByRole("button", { name: "New folder" }).click();
    await page.getByLabel("New folder name").fill("..");
    await page.getByRole("button", { name: "Create" }).click();
    await page.getByText("The folder was not created: a folder name cannot be “.” or “..”.").waitFor();
    await photograph(page, "folders/create-refused");
    assert.deepEqual(await ls(), [sessionId]);
    assert.deepEqual(folderRows(session.app), []);

    await page.getByLabel("New folder name").fill("Work");
    await page.getByRole("button", { name: "Create" }).click();
    await page.getByRole("heading", { name: "Work", level: 1 }).waitFor();
    await page.getByRole("button", { name: "New sub-folder" }).click();
    await page.getByLabel("New sub-folder name").fill("Q3 plans");
    await page.getByRole("button", { name: "Create" }).click();
    await page.getByRole("heading", { name: "Q3 plans", level: 1 }).waitFor();
    await sidebarFolder("Q3 plans").waitFor();
    assert.deepEqual(await ls(), [sessionId, "Work"].sort());
    assert.deepEqual(await ls("Work"), ["Q3 plans"]);
    assert.deepEqual(folderRows(session.app).map((row) => [row.path, row.live]), [["Work", 1], ["Work/Q3 plans", 1]]);
  });

  it("moves a session with a recording into a folder and its audio.mp3 along", async () => {
    await page.goto(new URL(`/app/session/${sessionId}`, session.app.origin).href);
    const picker = page.getByLabel("Folder", { exact: true });
    await picker.selectOption({ label: "\u2003Q3 plans" });
    await eventually(() => folderOf(session.app, sessionId) === "Work/Q3 plans", "the session's folder_path");
    assert.ok(existsSync(join(sessions, "Work", "Q3 plans", sessionId, "audio.mp3")));
    assert.deepEqual(await ls(), ["Work"]);
    await sidebarFolder("Work").filter({ hasText: "1" }).waitFor();
    await photograph(page, "folders/session-in-folder");
  });

  it("keeps the folder's instructions and its materials, refusing a file above the headless limit before it is sent", async () => {
    await openFolder("Work/Q3 plans");
    await page.locator(".folder-page .session-item", { hasText: "Planning" }).waitFor();
    await page.getByLabel("Instructions for the chat").fill("Quarterly planning: keep the budget figures.");
    await page.getByText("Saved.").waitFor();
    assert.equal(folderRows(session.app).find((row) => row.path === "Work/Q3 plans").instructions, "Quarterly planning: keep the budget figures.");

    const input = page.getByLabel("Add materials");
    await input.setInputFiles([
      { name: "agenda.txt", mimeType: "text/plain", buffer: Buffer.from("1. Budget\n2. Hiring\n") },
      { name: "chart.png", mimeType: "image/png", buffer: PNG },
    ]);
    const materials = page.getByRole("list", { name: "Materials" });
    await materials.getByText("chart.png").waitFor();
    await materials.getByText("agenda.txt").waitFor();
    // A file dropped on the materials.
    const dropped = await page.evaluateHandle(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["Minutes of the kick-off"], "minutes.md", { type: "text/markdown" }));
      return transfer;
    });
    await page.locator(".folder-drop").dispatchEvent("drop", { dataTransfer: dropped });
    await materials.getByText("minutes.md").waitFor();
    const stored = join(sessions, "Work", "Q3 plans", "materials");
    assert.deepEqual(await ls("Work", "Q3 plans", "materials"), ["agenda.txt", "chart.png", "minutes.md"]);
    assert.equal(await readFile(join(stored, "minutes.md"), "utf8"), "Minutes of the kick-off");
    assert.deepEqual(await readFile(join(stored, "chart.png")), PNG);

    await input.setInputFiles({ name: "big.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(1024 * 1024 + 1) });
    await page.getByText("big.bin: Files larger than 1 MB can't be attached in this window yet.").waitFor();
    assert.deepEqual(await ls("Work", "Q3 plans", "materials"), ["agenda.txt", "chart.png", "minutes.md"]);

    await materials.getByRole("listitem").filter({ hasText: "agenda.txt" }).getByRole("button", { name: "Open" }).click();
    await eventually(async () => (await opened()).includes(join(stored, "agenda.txt")), "agenda.txt handed to xdg-open");
    await photograph(page, "folders/folder-page");

    await page.getByRole("button", { name: "Remove agenda.txt" }).click();
    await materials.getByText("agenda.txt").waitFor({ state: "detached" });
    assert.deepEqual(await ls("Work", "Q3 plans", "materials"), ["chart.png", "minutes.md"]);

    // Files another program puts into or takes from the materials show without a reload.
    await writeFile(join(stored, "budget.csv"), "item,amount\n");
    await materials.getByText("budget.csv").waitFor();
    await rm(join(stored, "budget.csv"));
    await materials.getByText("budget.csv").waitFor({ state: "detached" });
  });

  it("renames a folder on disk and in the library, its sub-folders and sessions with it", async () => {
    await openFolder("Work");
    await page.getByRole("button", { name: "Rename" }).click();
    await page.getByLabel("Folder path").fill("Team");
    await page.getByRole("button", { name: "Rename" }).click();
    await page.getByRole("heading", { name: "Team", level: 1 }).waitFor();
    assert.equal(new URL(page.url()).searchParams.get("path"), "Team");
    assert.deepEqual(await ls(), ["Team"]);
    assert.ok(existsSync(join(sessions, "Team", "Q3 plans", sessionId, "audio.mp3")));
    assert.ok(existsSync(join(sessions, "Team", "Q3 plans", "materials", "chart.png")));
    assert.equal(folderOf(session.app, sessionId), "Team/Q3 plans");
    assert.deepEqual(folderRows(session.app).map((row) => [row.path, row.instructions]), [["Team", ""], ["Team/Q3 plans", "Quarterly planning: keep the budget figures."]]);
    await sidebarFolder("Team").waitFor();
    await photograph(page, "folders/sidebar-tree");

    // A name the vault refuses renames nothing.
    await page.getByRole("button", { name: "Rename" }).click();
    await page.getByLabel("Folder path").fill("Team/../..");
    await page.getByRole("button", { name: "Rename" }).click();
    await page.getByText("The folder was not renamed: a folder name cannot be “.” or “..”.").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await ls(), ["Team"]);
    assert.deepEqual(folderRows(session.app).map((row) => row.path), ["Team", "Team/Q3 plans"]);
  });

  it("refuses to delete a folder holding a session, and deletes it once the session has moved out", async () => {
    await openFolder("Team");
    await page.getByRole("button", { name: "Delete…" }).click();
    await page.getByRole("button", { name: "Delete folder" }).click();
    await page.getByText("The folder was not deleted: Cannot delete folder containing sessions. Move or delete sessions first.").waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await ls("Team"), ["Q3 plans"]);

    await page.goto(new URL(`/app/session/${sessionId}`, session.app.origin).href);
    await page.getByLabel("Folder", { exact: true }).selectOption({ label: "No folder" });
    await eventually(() => folderOf(session.app, sessionId) === "", "the session out of every folder");
    assert.ok(existsSync(join(sessions, sessionId, "audio.mp3")));

    await openFolder("Team");
    await page.getByRole("button", { name: "Delete…" }).click();
    await page.getByRole("button", { name: "Delete folder" }).click();
    await page.getByRole("heading", { name: "Sessions", exact: true, level: 1 }).waitFor();
    assert.deepEqual(await ls(), [sessionId]);
    assert.deepEqual(folderRows(session.app).map((row) => [row.path, row.live]), [["Team", 0], ["Team/Q3 plans", 0]]);
    await page.getByText("No folders yet.").waitFor();
  });

  it("changed nothing in the home but the sessions folder and the database, with no console error", async () => {
    const changed = changedEntries(before_, await homeListing(home));
    assert.deepEqual(changed.filter((entry) => !/^. data\/brevanto\/sessions\//.test(entry)), []);
    assert.deepEqual(errors, []);
  });
});
