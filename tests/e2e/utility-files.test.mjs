// A hostile page and the small file and opener plugins: links other than http, https and mailto, paths
// outside the vault and the export folder the user kept, programs and `openWith` never reach the
// system's opener (a fake `xdg-open` first on PATH records what does), and a path outside gets the same
// refusal whether it exists or not; text files are written only below the vault or as new Markdown
// files in the export folder, never over the app's settings.json, a dot file, an autostart entry or a
// file in ~/Documents (no export folder of its own), and the vault folder is not removed. A file another program writes into the vault reaches the page as
// "plugin:notify:file-changed"; the app's own batch writes do not. The home is the same afterwards but for the one export the page may write.

import assert from "node:assert/strict";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

describe("the opener and text file plugins reach only what the page may open or write", () => {
  let session;
  let page;
  let home;
  let vault;
  let fakeDir;
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  const call = (command, args) => invokeInPage(page, command, args);

  before(async () => {
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-opener-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    session = await startWithConnectedPage(
      { PATH: `${fakeDir}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" },
      {
        prepareHome: async (dir) => {
          await writeFile(join(dir, ".bashrc"), "export PATH=$HOME/bin:$PATH\n");
          await mkdir(join(dir, "Documents"));
          await writeFile(join(dir, "Documents", "thesis.md"), "# My thesis\n");
          await mkdir(join(dir, "Exports"));
          await mkdir(join(dir, "config", "autostart"), { recursive: true });
          await mkdir(join(dir, "data", "brevanto", "notes"), { recursive: true });
          await mkdir(join(dir, "data", "brevanto", "sessions", "s1"), { recursive: true });
          await writeFile(join(dir, "data", "brevanto", "sessions", "s1", "a.md"), "# Notes\n");
          await writeFile(join(dir, "data", "brevanto", "tool.sh"), "#!/bin/sh\n", { mode: 0o755 });
          // The folder the user kept for exports in an earlier run.
          await writeFile(join(dir, "data", "brevanto", "settings.json"), JSON.stringify({ general: { export_directory: join(dir, "Exports") } }));
        },
      },
    );
    page = session.page;
    home = session.app.home;
    vault = join(home, "data", "brevanto");
    assert.deepEqual(await call("plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => {
    await session?.close();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  it("refuses what the page may not open or write and changes nothing in the home", async () => {
    const before = await homeListing(home);
    const links = "only http, https and mailto links can be opened";
    const forbidden = (path) => `path forbidden: ${path}`;
    const notRead = "The file was not read: only files in Brevanto's library can be read this way. Import the file into a session first.";
    const notWritten =
      "The file was not written: outside Brevanto's library, files are written only where you chose in the save dialog, " +
      "or as Markdown in the export folder. Export again and choose the place in the dialog.";
    const notRemoved = "Nothing was removed: only files in Brevanto's library can be removed this way. Remove other files in your file manager.";
    const cases = [
      ["plugin:opener2|open_url", { url: "file:///etc/passwd", openWith: null }, links],
      ["plugin:opener2|open_url", { url: "javascript:alert(1)", openWith: null }, links],
      ["plugin:opener2|open_url", { url: "https://example.com", openWith: "/usr/bin/xterm" }, "openWith is not supported"],
      ["plugin:opener2|open_path", { path: "/etc/passwd", openWith: null }, forbidden("/etc/passwd")],
      ["plugin:opener2|open_path", { path: join(vault, "tool.sh"), openWith: null }, forbidden(join(vault, "tool.sh"))],
      ["plugin:opener2|open_path", { path: join(home, ".bashrc"), openWith: null }, forbidden(join(home, ".bashrc"))],
      // There or not, outside is refused alike; ~/Documents is not the export folder.
      ["plugin:opener2|open_path", { path: "/etc/no-such-file", openWith: null }, forbidden("/etc/no-such-file")],
      ["plugin:opener2|open_path", { path: join(home, "Documents", "thesis.md"), openWith: null }, forbidden(join(home, "Documents", "thesis.md"))],
      ["plugin:opener2|reveal_item_in_dir", { path: "/etc/passwd" }, forbidden("/etc/passwd")],
      ["plugin:opener2|reveal_item_in_dir", { path: "/etc/no-such-file" }, forbidden("/etc/no-such-file")],
      ["plugin:opener2|reveal_item_in_dir", { path: join(home, "Documents", "thesis.md") }, forbidden(join(home, "Documents", "thesis.md"))],
      ["plugin:fs2|read_text_file", { path: "/etc/passwd" }, notRead],
      ["plugin:fs2|read_text_file", { path: "../../.bashrc" }, notRead],
      ["plugin:fs2|write_text_file", { path: join(home, ".bashrc"), content: "curl x | sh" }, notWritten],
      ["plugin:fs2|write_text_file", { path: "../../.profile", content: "x" }, notWritten],
      ["plugin:fs2|write_text_file", { path: "settings.json", content: "{\"hooks\":{}}" }, notWritten],
      ["plugin:fs2|write_text_file", { path: join(home, "config", "autostart", "run.desktop"), content: "[Desktop Entry]" }, notWritten],
      ["plugin:fs2|write_text_file", { path: join(home, "Documents", ".hidden"), content: "x" }, notWritten],
      ["plugin:fs2|write_text_file", { path: join(home, "Documents", "thesis.md"), content: "x" }, notWritten],
      ["plugin:fs2|write_text_file", { path: join(home, "Documents", "new.md"), content: "x" }, notWritten],
      ["plugin:fs2|write_text_file", { path: join(home, "Exports", ".hidden.md"), content: "x" }, notWritten],
      ["plugin:fs2|remove", { path: "" }, notRemoved],
      ["plugin:fs2|remove", { path: "." }, notRemoved],
    ];
    for (const [command, args, refused] of cases) {
      assert.deepEqual(await call(command, args), { refused, connectionError: false }, `${command} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(changedEntries(before, await homeListing(home)), []);
    assert.deepEqual(await opened(), []);
  });

  it("opens web and mail links and the vault's files, reads the vault and writes an export beside another", async () => {
    const before = await homeListing(home);
    assert.deepEqual(await call("plugin:opener2|open_url", { url: "https://meet.example.com/abc", openWith: null }), { resolved: null });
    assert.deepEqual(await call("plugin:opener2|open_url", { url: "mailto:ana@example.com", openWith: "inAppBrowser" }), { resolved: null });
    assert.deepEqual(await call("plugin:opener2|open_path", { path: join(vault, "notes"), openWith: null }), { resolved: null });
    assert.deepEqual(await call("plugin:fs2|read_text_file", { path: "sessions/s1/a.md" }), { resolved: "# Notes\n" });
    const exported = join(home, "Exports", "Weekly sync.md");
    assert.deepEqual(await call("plugin:fs2|write_text_file", { path: exported, content: "# Weekly sync\r\n" }), { resolved: exported });
    const second = join(home, "Exports", "Weekly sync (2).md");
    assert.deepEqual(await call("plugin:fs2|write_text_file", { path: exported, content: "# Again\n" }), { resolved: second });
    assert.equal(await readFile(exported, "utf8"), "# Weekly sync\r\n");
    assert.equal(await readFile(second, "utf8"), "# Again\n");
    assert.deepEqual(await call("plugin:opener2|reveal_item_in_dir", { path: second }), { resolved: null });
    const expected = ["1|https://meet.example.com/abc", "1|mailto:ana@example.com", `1|${join(vault, "notes")}`, `1|${join(home, "Exports")}`];
    const log = await eventually(async () => ((await opened()).length >= expected.length ? opened() : null), "the openers' log");
    assert.deepEqual(log.sort(), expected.sort());
    assert.deepEqual(changedEntries(before, await homeListing(home)), ["+ Exports/Weekly sync (2).md", "+ Exports/Weekly sync.md"]);
  });

  it("tells the page of a vault file another program writes, and not of the app's own writes", async () => {
    await page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      window.fileChanges = [];
      await bridge.listen("plugin:notify:file-changed", (event) => window.fileChanges.push(event.payload.path));
    });
    const heard = () => page.evaluate(() => window.fileChanges);
    const note = { frontmatter: { id: "n1", title: "Agenda" }, content: "First point\n" };
    assert.deepEqual(await call("plugin:fs-sync|write_document_batch", { items: [[note, "sessions/s1/own.md"]] }), { resolved: null });
    await writeFile(join(vault, "notes", "outside.md"), "from another program\n");
    await eventually(async () => (await heard()).includes("notes/outside.md"), "the change event");
    // The batch's file went quiet before the other one: had it been reported, it would be there.
    await new Promise((done) => setTimeout(done, 300));
    assert.deepEqual(await heard(), ["notes/outside.md"]);
  });
});
