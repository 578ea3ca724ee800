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
import { existsSync } from "node:fs";
import { chmod, chown, copyFile, mkdir, mkdtemp, readdir, rename, rm, stat, truncate, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { describe, it } from "node:test";
import {
  eventually,
  executable,
  invokeInPage,
  newSessionInPage,
  openBrowser,
  openConnectedPage,
  photograph,
  sqliteShell,
  startBrevanto,
  watchErrors,
} from "./harness.mjs";
import { homeOnItsOwnDisk, libraryFile, overwriteTablePage, sha256, startedHome, truncateToHalf, unmountAndRemove } from "./damaged-library.mjs";

const run = promisify(execFile);
const LIMIT_MS = 30_000;
const DAMAGED = /^Your library at (\/\S+\/app\.db) is damaged\. Brevanto left the file as it is and writes nothing more into it: restore a backup of it, or move it aside and start with an empty library\.$/;

/** Starts the executable on `home` and opens its page; `look(page, app)` runs with both, which end after.
 * `options` are startBrevanto's (another program, say), `env` its environment's additions. */
async function withPage(home, look, options = {}, env = {}) {
  const app = await startBrevanto(env, { ...options, home });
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
        // The refusal is one sentence inside the page's own, each with one full stop.
        await page.getByRole("button", { name: "New session" }).first().click();
        await page
          .getByText(
            "Could not create a session: Your library is damaged, so Brevanto writes nothing more into it: restore a backup of it, or move it aside and start with an empty library. Try again.",
            { exact: true },
          )
          .waitFor();
      });
      assert.equal(await sha256(file), before);
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  // The log start-up wrote stays beside the damaged file, whether the app quits or dies (a crash, a power
  // cut, a logout); the backup put in its place opens without it, and the page says where it went.
  for (const ending of ["quit", "killed"]) {
    it(`opens a backup put in the place of a library found damaged after start, the app ${ending} on the damaged page`, async () => {
      const home = await startedHome();
      const file = libraryFile(home);
      const dir = join(home, "data", "brevanto");
      const backup = `${home}.backup.db`;
      try {
        sqliteShell(file, "INSERT INTO sessions (id, title, started_at) VALUES ('3b0c6a52-0000-4000-8000-000000000001', 'Kept in the backup', '2026-03-02T10:00:00Z')");
        await copyFile(file, backup);
        // The library went on after the backup (a vacuum lays its tables out anew), so that a page the start
        // writes is another table's page in the backup.
        sqliteShell(file, "VACUUM");
        const layout = (db) => sqliteShell(db, "SELECT group_concat(name || ':' || rootpage) FROM sqlite_master");
        assert.notEqual(layout(file), layout(backup));
        await overwriteTablePage(file, "shared_session_attachment_cache");
        await withPage(home, async (page, app) => {
          await assertToldDamaged(page, file);
          if (ending === "quit") {
            await page.getByRole("button", { name: "Quit Brevanto" }).click();
            assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));
          } else {
            await page.goto("about:blank");
            app.child.kill("SIGKILL");
            await app.exited;
          }
        });
        assert.ok((await stat(`${file}-wal`)).size > 0, "the damaged library's log is not beside it");
        await rename(backup, file);
        await withPage(home, async (page) => {
          await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor({ timeout: LIMIT_MS });
          await page.getByText("Kept in the backup").first().waitFor({ timeout: LIMIT_MS });
          assert.equal((await invokeInPage(page, "plugin:db|get_startup_status")).resolved.problem, null);
          const told = await page.getByRole("status").filter({ hasText: "is not the damaged library Brevanto left there" }).innerText();
          assert.match(told, new RegExp(`^The file at ${file} is not the damaged library Brevanto left there, so Brevanto moved that library's log aside, to ${dir}/app\\.db\\.\\d+\\.damaged-wal, and opened the file as it is\\.`));
          await photograph(page, `damaged-library/backup-after-${ending}`);
        });
        const aside = (names) => names.filter((name) => /^app\.db\.\d+(-\d+)?\.damaged-(wal|shm)$/.test(name));
        const names = await readdir(dir);
        assert.ok(aside(names).some((name) => name.endsWith("-wal")), names.join(", "));
        // Said once: the next start finds the backup it opened, and sets nothing more aside.
        await withPage(home, async (page) => {
          await page.getByText("Kept in the backup").first().waitFor({ timeout: LIMIT_MS });
          assert.equal(await page.getByText("is not the damaged library Brevanto left there").count(), 0);
        });
        assert.deepEqual(aside(await readdir(dir)), aside(names));
      } finally {
        await rm(backup, { force: true });
        await rm(home, { recursive: true, force: true });
      }
    });
  }

  it("keeps what the user wrote last readable in a damaged library, across its quits", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    const dir = join(home, "data", "brevanto");
    const readBack = async (page) => {
      await assertToldDamaged(page, file);
      await page.getByRole("button", { name: "Keep reading" }).click();
      await page.getByText("Budget call").first().waitFor({ timeout: LIMIT_MS });
      const notes = await invokeInPage(page, "plugin:db|execute", {
        sql: "SELECT d.body FROM session_documents d JOIN sessions s ON s.id = d.session_id WHERE s.title = 'Budget call'",
        params: [],
      });
      assert.match(JSON.stringify(notes.resolved), /Numbers for March/);
    };
    try {
      // The user's last writes, in the log when the app dies within seconds.
      await withPage(home, async (page, app) => {
        await newSessionInPage(page, app, "Budget call");
        await page.getByRole("textbox", { name: "Notes" }).click();
        await page.keyboard.type("Numbers for March.");
        await eventually(
          async () => JSON.stringify((await invokeInPage(page, "plugin:db|execute", { sql: "SELECT body FROM session_documents", params: [] })).resolved).includes("Numbers for March"),
          "the note saved",
          LIMIT_MS,
        );
        await page.goto("about:blank");
        app.child.kill("SIGKILL");
        await app.exited;
      });
      assert.ok((await stat(`${file}-wal`)).size > 0, "the write is not in the log");
      await overwriteTablePage(file, "shared_session_attachment_cache");
      for (const start of [1, 2]) {
        await withPage(home, async (page, app) => {
          await readBack(page);
          await page.goto(new URL("/app", app.origin).href);
          await assertToldDamaged(page, file);
          await page.getByRole("button", { name: "Quit Brevanto" }).click();
          assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));
        });
        const names = await readdir(dir);
        assert.deepEqual(names.filter((name) => /damaged-(wal|shm)$/.test(name)), [], `after start ${start}: ${names.join(", ")}`);
        assert.ok(names.includes("app.db-wal"), `after start ${start}: ${names.join(", ")}`);
      }
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  it("tells an empty app.db beside earlier sessions as a library found empty, and adopts it only when asked", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    try {
      const session = join(home, "data", "brevanto", "sessions", "3b0c6a52-0000-4000-8000-000000000002");
      await mkdir(session, { recursive: true });
      await writeFile(join(session, "audio.mp3"), Buffer.alloc(4096, 0xff));
      // As a failed copy or a sync tool leaves it.
      await truncate(file, 0);
      await withPage(home, async (page, app) => {
        await page.getByRole("heading", { name: "Your library is empty" }).waitFor({ timeout: LIMIT_MS });
        const text = await page.locator(".startup-card").textContent();
        assert.ok(text.includes(file), text);
        assert.match(text, /is empty, though the folder beside it holds what the library left there/);
        assert.match(text, /Restore a backup:.*Start with an empty library: Brevanto moves the empty file aside/s);
        assert.deepEqual((await invokeInPage(page, "plugin:db|get_startup_status")).resolved.problem, { kind: "found_empty", path: file });
        const write = await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO sessions (id) VALUES ('x')", params: [] });
        assert.match(write.refused, /^Your library at .+ is empty, though the folder beside it holds what the library left there/);
        assert.match(app.stderr.join(""), /Brevanto could not open its library: Your library at .+ is empty/);
        await photograph(page, "damaged-library/found-empty");
        await page.getByRole("button", { name: "Start with an empty library" }).click();
        await page.getByText("Quit Brevanto and start it again: it moves the empty file aside and opens an empty library.").waitFor();
      });
      assert.equal((await stat(file)).size, 0, "the empty file was written");
      await withPage(home, async (page) => {
        await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor({ timeout: LIMIT_MS });
      });
      const aside = (await readdir(join(home, "data", "brevanto"))).find((name) => /^app\.db\.\d+(-\d+)?\.bak$/.test(name));
      assert.ok(aside, "the empty file was not moved aside");
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  it("says in the window, once, that it made a library the user had made read-only writable again", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    const dir = join(home, "data", "brevanto");
    try {
      await chmod(file, 0o444);
      await chmod(dir, 0o555);
      await withPage(home, async (page) => {
        await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor({ timeout: LIMIT_MS });
        const told = page.getByRole("status").filter({ hasText: "writable again" });
        await told.getByText(`Brevanto made ${dir} writable again (its permissions were 0555, now 0700): it keeps your library there.`).waitFor();
        await told.getByText(`Brevanto made ${file} writable again (its permissions were 0444, now 0600): it keeps your library there.`).waitFor();
        await photograph(page, "damaged-library/permissions-given-back");
        await told.getByRole("button", { name: "Dismiss" }).click();
        await told.waitFor({ state: "detached" });
      });
      await withPage(home, async (page) => {
        await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor({ timeout: LIMIT_MS });
        assert.equal(await page.getByText("writable again").count(), 0);
      });
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  it("tells an empty app.db of a library with notes and no recording as found empty", async () => {
    const app = await startBrevanto({});
    const home = app.home;
    const file = libraryFile(home);
    try {
      const browser = await openBrowser();
      try {
        const page = await openConnectedPage(browser, app);
        await newSessionInPage(page, app, "Notes only");
        await page.getByRole("textbox", { name: "Notes" }).click();
        await page.keyboard.type("A typed note.");
        // Searchable: the index holds it.
        await eventually(
          async () => (await invokeInPage(page, "plugin:search|search", { query: { text: "typed" } })).resolved?.hits?.length > 0,
          "the note in the search index",
          LIMIT_MS,
        );
      } finally {
        await browser.close();
        await app.stop({ keepHome: true });
      }
      assert.equal(existsSync(join(home, "data", "brevanto", "sessions")), false, "the library has a sessions folder");
      await truncate(file, 0);
      await withPage(home, async (page) => {
        await page.getByRole("heading", { name: "Your library is empty" }).waitFor({ timeout: LIMIT_MS });
        assert.deepEqual((await invokeInPage(page, "plugin:db|get_startup_status")).resolved.problem, { kind: "found_empty", path: file });
      });
      assert.equal((await stat(file)).size, 0, "the empty file was written");
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });
});

const asRoot = process.getuid?.() === 0;

/** The page of a library Brevanto may not write: its heading, the file, the sentence, the problem, a refused write. */
async function assertToldUnwritable(page, app, file, { heading, kind, sentence, problem = { kind, path: file } }) {
  await page
    .getByRole("heading", { name: heading })
    .waitFor({ timeout: LIMIT_MS })
    .catch(async (error) => {
      error.message += `; the page shows: ${await page.locator("body").innerText()}`;
      throw error;
    });
  const text = await page.locator(".startup-card").textContent();
  assert.ok(text.includes(file), text);
  assert.match(text, sentence);
  assert.match(text, /Nothing in your library was changed\./);
  assert.doesNotMatch(text, /code: \d|unable to open/);
  assert.deepEqual((await invokeInPage(page, "plugin:db|get_startup_status")).resolved.problem, problem);
  const write = await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO sessions (id) VALUES ('x')", params: [] });
  assert.match(write.refused, sentence);
  assert.match(app.stderr.join(""), /Brevanto could not open its library: /);
  await page.getByRole("button", { name: "Quit Brevanto" }).waitFor();
}

describe("a library Brevanto may not write", { skip: !asRoot && "needs root to mount a file system and to hand files to another user" }, () => {
  it("tells a data folder on a read-only disk, writes nothing, and a second start finds the first", async () => {
    const disk = await homeOnItsOwnDisk();
    // The runtime folder of the user's session, which takes the lock and the socket.
    const runtime = await mkdtemp(join(tmpdir(), "brevanto-e2e-runtime-"));
    try {
      disk.readOnly();
      const before = await sha256(disk.file);
      await withPage(disk.home, async (page, app) => {
        await assertToldUnwritable(page, app, disk.file, {
          heading: "Your library's disk is read-only",
          kind: "read_only_disk",
          sentence: /The disk that holds your library at \S+ is read-only, so Brevanto cannot open the library and wrote nothing into it\. Mount the disk so that it can be written, then start Brevanto again\./,
        });
        await photograph(page, "damaged-library/read-only-disk");
        // Neither the launch lock nor the instance's socket can be made in the data folder: they are
        // elsewhere, and a second start hands over to the first.
        const again = await app.launchAgain([]);
        assert.equal(again.code, 0, again.stderr);
        assert.match(again.stderr, /Brevanto is already running: its window is brought forward\./);
      }, {}, { XDG_RUNTIME_DIR: runtime });
      assert.equal(await sha256(disk.file), before);
    } finally {
      await disk.remove();
      await rm(runtime, { recursive: true, force: true });
    }
  });

  it("tells an app.db the system keeps unchanged (immutable) with the system's reason, and makes nothing beside it", async () => {
    const disk = await homeOnItsOwnDisk();
    const dir = join(disk.data, "brevanto");
    try {
      execFileSync("chattr", ["+i", disk.file]);
      const names = (await readdir(dir)).sort();
      const before = await sha256(disk.file);
      await withPage(disk.home, async (page, app) => {
        await assertToldUnwritable(page, app, disk.file, {
          heading: "Brevanto may not write your library",
          kind: "cannot_write",
          sentence: new RegExp(
            `Brevanto may not write your library at ${disk.file} \\(the system says: Operation not permitted\\), so it cannot open the library and wrote nothing into it\\. Make the file writable for yourself again \\(chmod u\\+w '${disk.file}', or, where lsattr shows it immutable, sudo chattr -i '${disk.file}'\\), then start Brevanto again\\.`,
          ),
          problem: { kind: "cannot_write", path: disk.file, reason: "Operation not permitted" },
        });
        await photograph(page, "damaged-library/immutable");
      });
      assert.deepEqual((await readdir(dir)).sort(), names);
      assert.equal(await sha256(disk.file), before);
    } finally {
      execFileSync("chattr", ["-i", disk.file]);
      await disk.remove();
    }
  });

  // The user's own home, after a run with sudo made app.db (or the whole data folder) root's; the app runs
  // as that user (an unprivileged uid, through setpriv), which root's 0600 files and 0700 folder refuse.
  for (const { name, rootOwned } of [
    { name: "app.db", rootOwned: (dir) => [join(dir, "app.db")] },
    { name: "the whole data folder", rootOwned: (dir) => [dir, join(dir, "app.db")] },
  ]) {
    it(`tells ${name} owned by another user and writes nothing`, async () => {
      const home = await startedHome();
      const dir = join(home, "data", "brevanto");
      const file = libraryFile(home);
      const user = 65534;
      // The user's runtime folder, which takes the lock and the socket the data folder refuses.
      const runtime = join(home, "runtime");
      try {
        await mkdir(runtime, { mode: 0o700 });
        execFileSync("chown", ["-R", `${user}:${user}`, home]);
        for (const path of rootOwned(dir)) {
          await chown(path, 0, 0);
          await chmod(path, (await stat(path)).isDirectory() ? 0o700 : 0o600);
        }
        const before = (await readdir(dir)).sort();
        const digest = await sha256(file);
        await withPage(
          home,
          async (page, app) => {
            await assertToldUnwritable(page, app, file, {
              heading: "Your library belongs to another user",
              kind: "other_owner",
              sentence: new RegExp(
                `Your library at \\S+ belongs to another user \\(as a run of Brevanto with sudo leaves it\\), so Brevanto cannot open it and wrote nothing into it\\. Give its folder back to yourself in a terminal with: sudo chown -R "\\$USER" '${dir}', then start Brevanto again\\.`,
              ),
            });
            await photograph(page, `damaged-library/other-owner-${rootOwned(dir).length}`);
          },
          { program: "/usr/bin/setpriv", args: [`--reuid=${user}`, `--regid=${user}`, "--clear-groups", "--", executable] },
          { XDG_RUNTIME_DIR: runtime },
        );
        assert.deepEqual((await readdir(dir)).sort(), before);
        assert.equal(await sha256(file), digest);
      } finally {
        await rm(home, { recursive: true, force: true });
      }
    });
  }
});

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
      await unmountAndRemove(mount);
    }
  });
});
