// A session's files from its page: an attached PNG shown through the asset URL and recorded with the
// digest of the stored file, other files (HTML among them) opened by the desktop's handler and never
// shown, a file too large for the headless bridge refused before it is sent, removal, and a file
// another program writes into the attachments folder listed (plugin:notify). The recording's player
// with its length and size, "Show in folder", the warning before recording over it, and "Move
// recording to…" another session. Links in a note open through the opener (a fake `xdg-open` first
// on PATH records what reaches it); a javascript: link does nothing.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmod, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { deflateSync } from "node:zlib";
import { eventually, invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

/** A small RGB PNG: a gradient, so that a shown image is told from a broken one in the photographs. */
function gradientPng(width, height) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rowsOfPixels = [];
  for (let y = 0; y < height; y += 1) {
    rowsOfPixels.push(0);
    for (let x = 0; x < width; x += 1) rowsOfPixels.push((x * 255) / width, (y * 255) / height, 200);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.from(rowsOfPixels))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const sha256sum = (path) => execFileSync("sha256sum", [path], { encoding: "utf8" }).split(" ")[0];

describe("a session's attachments, recording and links", () => {
  let session;
  let page;
  let app;
  let vault;
  let fakeDir;
  let files;
  const pageErrors = [];
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  const sessionFolder = (id) => join(vault, "sessions", id);
  const listed = () => page.getByRole("list", { name: "Attached files" });

  before(async () => {
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-attach-"));
    files = join(fakeDir, "files");
    await mkdir(files);
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    await writeFile(join(files, "whiteboard.png"), gradientPng(96, 64));
    await writeFile(join(files, "agenda.html"), "<script>document.title='ran'</script><h1>Agenda</h1>\n");
    await writeFile(join(files, "too-large.bin"), Buffer.alloc(1024 * 1024 + 1, 7));
    execFileSync("espeak-ng", ["-w", join(files, "audio.wav"), "The recording of the design review."]);
    // No session bus: "Show in folder" falls back to xdg-open on the folder, which the fake records.
    session = await startWithConnectedPage({ PATH: `${fakeDir}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" });
    ({ page, app } = session);
    vault = join(app.home, "data", "brevanto");
    watchErrors(page, pageErrors);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => {
    await session?.close();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  let reviewId;

  it("attaches a PNG that shows, records its digest, opens other files outside and refuses what the bridge cannot carry", async () => {
    reviewId = await newSessionInPage(page, app, "Design review");
    // The session was recorded: its audio is in its folder before its page opens again.
    await mkdir(sessionFolder(reviewId), { recursive: true });
    await writeFile(join(sessionFolder(reviewId), "audio.wav"), await readFile(join(files, "audio.wav")));
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
    const before = await homeListing(app.home);

    const input = page.getByLabel("Add files");
    await input.setInputFiles([join(files, "whiteboard.png"), join(files, "agenda.html")]);
    const image = listed().getByRole("img", { name: "whiteboard.png" });
    await image.waitFor();
    await eventually(() => image.evaluate((img) => img.complete && img.naturalWidth === 96), "the image loaded through its asset URL");
    await listed().getByRole("button", { name: "agenda.html", exact: true }).waitFor();
    // The HTML file is neither shown nor run in the page.
    assert.equal(await page.locator("iframe, object, embed").count(), 0);
    assert.notEqual(await page.title(), "ran");

    const stored = join(sessionFolder(reviewId), "attachments");
    assert.deepEqual((await readdir(stored)).sort(), ["agenda.html", "whiteboard.png"]);
    const recorded = rows(
      app,
      `SELECT filename, relative_path, content_type, size_bytes, sha256, storage_kind, cloud_sync_enabled FROM session_attachments WHERE session_id = '${reviewId}' AND deleted_at IS NULL ORDER BY filename`,
    );
    // What the row of a stored file holds: its name, place, type, and the size and digest of the file.
    const storedRow = async (filename, content_type) => ({
      filename,
      relative_path: `attachments/${filename}`,
      content_type,
      size_bytes: (await readFile(join(stored, filename))).length,
      sha256: sha256sum(join(stored, filename)),
      storage_kind: "local_file",
      cloud_sync_enabled: 0,
    });
    assert.deepEqual(recorded, [await storedRow("agenda.html", "text/html"), await storedRow("whiteboard.png", "image/png")]);
    assert.deepEqual(changedEntries(before, await homeListing(app.home)), [
      `+ data/brevanto/sessions/${reviewId}/attachments/`,
      `+ data/brevanto/sessions/${reviewId}/attachments/agenda.html`,
      `+ data/brevanto/sessions/${reviewId}/attachments/whiteboard.png`,
    ]);

    await listed().getByRole("button", { name: "agenda.html", exact: true }).click();
    await eventually(async () => (await opened()).includes(`1|${join(stored, "agenda.html")}`), "the HTML file handed to xdg-open");

    await input.setInputFiles(join(files, "too-large.bin"));
    await page.getByRole("alert").getByText("Files larger than 1 MB can't be attached in this window yet.").waitFor();
    assert.deepEqual((await readdir(stored)).sort(), ["agenda.html", "whiteboard.png"]);

    await page.getByRole("region", { name: "Recorded audio" }).getByRole("button", { name: "Play" }).waitFor();
    await photograph(page, "attachments/session");
    assert.deepEqual(pageErrors, []);
  });

  it("lists a file another program writes into the attachments folder, and removes files and rows", async () => {
    const stored = join(sessionFolder(reviewId), "attachments");
    await writeFile(join(stored, "from-scanner.pdf"), "%PDF-1.4\n");
    await listed().getByRole("button", { name: "from-scanner.pdf", exact: true }).waitFor({ timeout: 5000 });
    await listed().getByText("Added outside Brevanto").waitFor();

    await listed().getByRole("button", { name: "Remove whiteboard.png" }).click();
    await listed().getByRole("img", { name: "whiteboard.png" }).waitFor({ state: "detached" });
    await listed().getByRole("button", { name: "Remove from-scanner.pdf" }).click();
    await listed().getByRole("button", { name: "from-scanner.pdf", exact: true }).waitFor({ state: "detached" });
    assert.deepEqual(await readdir(stored), ["agenda.html"]);
    assert.deepEqual(
      rows(app, `SELECT filename, deleted_at IS NOT NULL AS removed FROM session_attachments WHERE session_id = '${reviewId}' ORDER BY filename`),
      [
        { filename: "agenda.html", removed: 0 },
        { filename: "whiteboard.png", removed: 1 },
      ],
    );
    assert.deepEqual(pageErrors, []);
  });

  it("plays the recording with its length and size, shows its folder, warns before recording over it and moves it", async () => {
    const recording = page.getByRole("region", { name: "Recorded audio" });
    const wavBytes = (await readFile(join(files, "audio.wav"))).length;
    await recording.getByLabel("Length").getByText(/^0:0[1-5]$/).waitFor();
    assert.equal(await recording.getByLabel("Size").textContent(), `${Math.round(wavBytes / 1024)} KB`);
    // The player reads the recording from the first Play.
    await recording.getByRole("button", { name: "Play" }).click();
    const duration = await eventually(
      () => recording.locator("audio").evaluate((audio) => (Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : null)),
      "the player's duration",
    );
    assert.ok(duration > 1 && duration < 5, `duration ${duration}`);

    await recording.getByRole("button", { name: "Show in folder" }).click();
    await eventually(async () => (await opened()).includes(`1|${join(vault, "sessions")}`), "the session's folder shown");

    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("alert").getByText("This session already has a recording. Recording again replaces it.").waitFor();
    await photograph(page, "attachments/replace-warning");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Not recording").waitFor();

    const emptyId = await newSessionInPage(page, app, "Empty one");
    await page.goto(new URL(`/app/session/${reviewId}`, app.origin).href);
    await recording.getByRole("button", { name: "Move recording to…" }).click();
    await page.getByLabel("Move the recording to").selectOption(emptyId);
    await page.getByRole("button", { name: "Move", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "The recording was moved to Empty one." }).waitFor();
    assert.deepEqual(await readdir(sessionFolder(reviewId)), ["attachments"]);
    assert.ok((await readdir(sessionFolder(emptyId))).includes("audio.wav"));
    assert.equal(sha256sum(join(sessionFolder(emptyId), "audio.wav")), sha256sum(join(files, "audio.wav")));
    await page.getByRole("main").getByRole("link", { name: "Empty one" }).click();
    await recording.getByRole("button", { name: "Play" }).waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it("opens a note's web link through the opener, and a javascript: link does nothing", async () => {
    const id = await newSessionInPage(page, app, "Links");
    const text = (value, href) => ({ type: "text", text: value, ...(href ? { marks: [{ type: "link", attrs: { href } }] } : {}) });
    const note = {
      type: "doc",
      content: [{ type: "paragraph", content: [text("See "), text("the agenda", "https://example.com/agenda?week=2"), text(" and "), text("a trap", "javascript:document.title='ran'")] }],
    };
    assert.deepEqual(
      await invokeInPage(page, "plugin:db|execute", {
        sql: "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('links-note', ?, 'note', 'prosemirror_json', ?)",
        params: [id, JSON.stringify(note)],
      }),
      { resolved: [] },
    );
    await page.reload();
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.getByText("the agenda").click();
    await eventually(async () => (await opened()).includes("1|https://example.com/agenda?week=2"), "the link handed to xdg-open");
    const before = await opened();
    await editor.getByText("a trap").click();
    // A link the page would not follow, put there another way: the window does not follow it either.
    await page.evaluate(() => {
      const anchor = document.createElement("a");
      anchor.href = "javascript:document.title='ran'";
      anchor.textContent = "planted";
      document.querySelector(".note-tabs-area").append(anchor);
    });
    await page.getByText("planted").click();
    await new Promise((done) => setTimeout(done, 300));
    assert.deepEqual(await opened(), before);
    assert.notEqual(await page.title(), "ran");
    assert.equal(new URL(page.url()).pathname, `/app/session/${id}`);
    assert.deepEqual(pageErrors, []);
  });
});
