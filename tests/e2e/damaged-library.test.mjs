// A library file damaged, or its disk full, at the start of the real executable, each start in a home of
// its own, the page in Chromium: app.db cut to half its size (the window opens and says the library is
// damaged, where it is, that it was left as it is and what to do; the file unchanged; "Start with an
// empty library" moves it aside, unchanged, at the next start, which opens an empty one), a page of the
// migrations' table overwritten (the same, never the newer-version advice), a page of a cache table
// overwritten (start-up passes, the check after start tells it, writes from the page are refused with a
// sentence, "Keep reading" shows the pages under a line that says nothing is saved, and the file is
// unchanged after the exit), and, as root, the home on a small tmpfs whose every free byte is taken
// (the page says the disk is full and where, and the app starts once the space is free).

import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, photograph, startBrevanto, watchErrors } from "./harness.mjs";
import { libraryFile, overwriteTablePage, sha256, startedHome, truncateToHalf } from "./damaged-library.mjs";

const run = promisify(execFile);
const LIMIT_MS = 30_000;
const DAMAGED = /^Your library at (\/\S+\/app\.db) is damaged\. Brevanto left the file as it is and writes nothing more into it: restore a backup of it, or move it aside and start with an empty library\.$/;

/** Starts the executable on `home` and opens its page; `look(page, app)` runs with both, which end after. */
async function withPage(home, look) {
  const app = await startBrevanto({}, { home });
  const browser = await openBrowser();
  try {
    const page = await openConnectedPage(browser, app);
    const errors = [];
    watchErrors(page, errors);
    await look(page, app);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await app.stop({ keepHome: true });
  }
}

/** The damaged library's page: its heading, the failure naming the file, the two ways on, no newer-version advice. */
async function assertToldDamaged(page, file) {
  await page
    .getByRole("heading", { name: "Your library is damaged" })
    .waitFor({ timeout: LIMIT_MS })
    .catch(async (error) => {
      error.message += `; the page shows: ${await page.locator("body").innerText()}`;
      throw error;
    });
  const card = page.locator(".startup-card");
  const text = await card.textContent();
  assert.ok(text.includes(file), text);
  assert.match(text, /Restore a backup:/);
  assert.match(text, /Start with an empty library:/);
  assert.doesNotMatch(text, /newer version/);
  await page.getByRole("button", { name: "Start with an empty library" }).waitFor();
  await page.getByRole("button", { name: "Quit Brevanto" }).waitFor();
}

describe("a damaged library at start", () => {
  it("opens the window and tells a library cut to half as damaged, leaving the file as it is", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    try {
      await truncateToHalf(file);
      const before = await sha256(file);
      await withPage(home, async (page, app) => {
        await assertToldDamaged(page, file);
        const refused = await invokeInPage(page, "plugin:db|wait_until_ready");
        assert.match(refused.refused, DAMAGED);
        assert.equal(DAMAGED.exec(refused.refused)[1], file);
        // A page's write reaches no file: the stand-in refuses it with the same sentence.
        const write = await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO sessions (id) VALUES ('x')", params: [] });
        assert.equal(write.refused, refused.refused);
        assert.match(app.stderr.join(""), /Brevanto could not open its library: Your library at .+ is damaged\./);
        await photograph(page, "damaged-library/truncated");
        // The user's choice: the file moved aside at the next start, an empty library then.
        await page.getByRole("button", { name: "Start with an empty library" }).click();
        await page.getByText("Quit Brevanto and start it again: it moves the damaged file aside and opens an empty library.").waitFor();
      });
      assert.equal(await sha256(file), before);
      await withPage(home, async (page) => {
        await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor({ timeout: LIMIT_MS });
      });
      const [aside] = (await readdir(join(home, "data", "brevanto"))).filter((name) => /^app\.db\.\d+(-\d+)?\.bak$/.test(name));
      assert.ok(aside, "the damaged file was not moved aside");
      assert.equal(await sha256(join(home, "data", "brevanto", aside)), before);
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  it("tells an overwritten page of the migrations' table as damage, not as a newer version", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    try {
      await overwriteTablePage(file, "_sqlx_migrations");
      const before = await sha256(file);
      await withPage(home, async (page) => {
        await assertToldDamaged(page, file);
        assert.match((await invokeInPage(page, "plugin:db|wait_until_ready")).refused, DAMAGED);
        await photograph(page, "damaged-library/migrations");
      });
      assert.equal(await sha256(file), before);
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  it("finds an overwritten cache page after start, refuses writes from then on and keeps the file", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    try {
      await overwriteTablePage(file, "shared_session_attachment_cache");
      const before = await sha256(file);
      await withPage(home, async (page) => {
        // Start-up passes: the check after it finds the damage.
        await assertToldDamaged(page, file);
        const status = await invokeInPage(page, "plugin:db|get_startup_status");
        assert.equal(status.resolved.phase, "ready");
        assert.deepEqual(status.resolved.problem, { kind: "damaged", path: file });
        const write = await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO sessions (id, title) VALUES ('x', 'Lost')", params: [] });
        assert.equal(
          write.refused,
          "Your library is damaged, so Brevanto writes nothing more into it: restore a backup of it, or move it aside and start with an empty library.",
        );
        await photograph(page, "damaged-library/found-after-start");
        await page.getByRole("button", { name: "Keep reading" }).click();
        await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
        await page.getByRole("alert").filter({ hasText: "Your library is damaged: Brevanto shows what it holds and saves nothing into it." }).waitFor();
        await photograph(page, "damaged-library/keep-reading");
      });
      assert.equal(await sha256(file), before);
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });
});

const asRoot = process.getuid?.() === 0;

describe("a full disk at start", { skip: !asRoot && "needs root to mount a tmpfs" }, () => {
  it("says the disk is full and where, and starts once space is free", async () => {
    const mount = await mkdtemp(join(tmpdir(), "brevanto-e2e-disk-"));
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", mount]);
    try {
      const home = join(mount, "home");
      await mkdir(home);
      await startedHome({ home });
      const file = libraryFile(home);
      const filler = join(mount, "filler");
      // Every free byte taken (dd ends with "No space left on device").
      await run("dd", ["if=/dev/zero", `of=${filler}`, "bs=1M"]).catch(() => undefined);
      await withPage(home, async (page) => {
        await page.getByRole("heading", { name: "The disk is full" }).waitFor({ timeout: LIMIT_MS });
        const text = await page.locator(".startup-card").textContent();
        assert.ok(text.includes(file), text);
        assert.match(text, /Brevanto starts as soon as there is room\./);
        assert.doesNotMatch(text, /newer version/);
        const status = await invokeInPage(page, "plugin:db|get_startup_status");
        assert.deepEqual(status.resolved.problem, { kind: "disk_full", path: file });
        await photograph(page, "damaged-library/disk-full");
        await rm(filler);
        await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor({ timeout: LIMIT_MS });
        assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
        assert.equal((await invokeInPage(page, "plugin:db|get_startup_status")).resolved.problem, null);
      });
    } finally {
      // A helper process of the app may hold the mount for a moment after the exit.
      for (let attempt = 0; attempt < 20; attempt += 1) {
        try {
          execFileSync("umount", [mount], { stdio: "ignore" });
          await rm(mount, { recursive: true, force: true });
          break;
        } catch {
          await new Promise((done) => setTimeout(done, 250));
        }
      }
    }
  });
});
