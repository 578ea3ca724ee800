// Starts the real executable in headless mode and Debian's Chromium, for the end-to-end tests.

import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { copyFile, link, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { request } from "node:http";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { freePort, newSession, startWebDriver } from "./webdriver.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

export const executable = process.env.BREVANTO_EXECUTABLE ?? join(repo, "build/apps/desktop/brevanto");
const outputDir = process.env.BREVANTO_E2E_OUTPUT ?? join(repo, "build/e2e");
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// Guards against a hang, not a measure of speed: a healthy start takes well under a second.
const START_LIMIT_MS = 30_000;
// The back end ends itself at most 12 s after an exit request it holds back.
const STOP_LIMIT_MS = 15_000;

const URL_LINE = /^Brevanto UI: (http:\/\/127\.0\.0\.1:\d+\/app\?token=[0-9a-f]+)$/;
const WINDOW_LINE = /^Brevanto window ([^:]+): (http:\/\/127\.0\.0\.1:\d+\/\S+)$/;

function waitForExit(child) {
  return new Promise((done) => child.once("exit", (code, signal) => done({ code, signal })));
}

function readUrlLine(child, exited, stderr, windowUrls, output) {
  return new Promise((resolveUrl, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => {
      reject(new Error(`no "Brevanto UI:" line within ${START_LIMIT_MS} ms\n${stderr.join("")}`));
    }, START_LIMIT_MS);
    lines.on("line", (line) => {
      output.push(line);
      const window = WINDOW_LINE.exec(line);
      if (window) windowUrls.set(window[1], window[2]);
      const match = URL_LINE.exec(line);
      if (!match) return;
      clearTimeout(timer);
      resolveUrl(match[1]);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`brevanto exited (code ${code}, signal ${signal}) before printing its URL\n${stderr.join("")}`));
    });
  });
}

const QUESTION_START = "Brevanto asks: ";
const QUESTION_END = "Type yes and press Enter to confirm";

/** The questions the back end asked on the terminal (standard output) since line `from`: each its whole
 * text (title, message and the answer line) and the index of its last line. */
export function terminalQuestions(output, from = 0) {
  const questions = [];
  for (let i = from; i < output.length; i++) {
    if (!output[i].startsWith(QUESTION_START)) continue;
    const end = output.findIndex((line, j) => j > i && line.startsWith(QUESTION_END));
    if (end < 0) break;
    questions.push({ text: output.slice(i, end + 1).join("\n"), last: end });
    i = end;
  }
  return questions;
}

/** Waits until the back end asks a question whose text matches `matching` (a RegExp or a string) on its
 * terminal, as a user reads it there, and types `answer` ("yes" confirms, anything else declines) on its
 * standard input. A question already answered by this helper is not answered again. The question's text. */
async function answerTerminalQuestion(child, output, matching, answer, limitMs) {
  const matches = (text) => (typeof matching === "string" ? text.includes(matching) : matching.test(text));
  child.answeredQuestions ??= 0;
  const question = await eventually(
    () => terminalQuestions(output).slice(child.answeredQuestions).find((q) => matches(q.text)),
    `a question on the terminal matching ${matching}`,
    limitMs,
    20,
  );
  child.answeredQuestions = terminalQuestions(output).findIndex((q) => q.last === question.last) + 1;
  child.stdin.write(`${answer}\n`);
  return question.text;
}

/** The executable in a folder of its own, with `files` ({name: text}, executable) beside it, for what the
 * program looks for next to itself; `program` to pass to `startBrevanto`, `remove` to delete the folder. */
export async function programBeside(files) {
  await mkdir(outputDir, { recursive: true });
  const dir = await mkdtemp(join(outputDir, "program-"));
  const program = join(dir, "brevanto");
  // A hard link keeps the large executable uncopied; a copy where the folders are on different disks.
  await link(executable, program).catch(() => copyFile(executable, program));
  for (const [name, text] of Object.entries(files)) await writeFile(join(dir, name), text, { mode: 0o755 });
  return { program, remove: () => rm(dir, { recursive: true, force: true }) };
}

/** A `prepareHome` that writes settings.json with `settings`, as the user left it before the start (the
 * providers' addresses in it are the user's own, which no page may write). */
export function withSettings(settings) {
  return async (home) => {
    const dir = join(home, "data", "brevanto");
    await mkdir(dir, { recursive: true });
    await writeFile(join(dir, "settings.json"), JSON.stringify(settings));
  };
}

/** A `prepareHome` that writes settings.json with the remote hosts table's `hosts` member (libs/remote-hosts:
 * `cloud_api_base`, `model_download_base`, ...), which the executable reads at start-up. */
export function withRemoteHosts(hosts) {
  return withSettings({ hosts });
}

/** Starts brevanto headless with its own empty home, data, config and cache directories (under `home`,
 * which `stop` removes). `extraEnv` adds variables (a private audio server's, for example; DISPLAY or
 * WAYLAND_DISPLAY there are kept, otherwise a headless start has neither); `args` are its arguments;
 * `prepareHome(home)` may put files there before the start; `home` starts it again on the folders of an
 * earlier start (one that was killed, say); `program` runs another build of the executable; without
 * `testChoosers` the file choosers' test queue is not named (dialog-answers.mjs), as for a browser's user.
 * A start records onboarding as done (`ONBOARDING=0`), so that the main window opens on its pages;
 * `firstRun` leaves that out, as a user's first launch. A headless start's `output` holds the lines of
 * its standard output, as the terminal it runs in shows them; its standard input is a pipe, as a terminal
 * it was started from (`answerQuestion` types there), or, with `noTerminal`, /dev/null, as a start from a
 * menu.
 *
 * With `desktop`, it opens its GTK windows on the display instead (DISPLAY must be set: the test runs
 * under xvfb-run), with WebKit's automation allowed for a WebDriver client on the inspector server
 * `inspector` ("127.0.0.1:<port>"); it returns at once, and `openDesktopSession` waits for the window. */
export async function startBrevanto(
  extraEnv = {},
  { prepareHome, desktop = false, home: reused, args = [], program = executable, testChoosers = true, firstRun = false, noTerminal = false } = {},
) {
  const home = reused ?? (await mkdtemp(join(tmpdir(), "brevanto-e2e-home-")));
  if (prepareHome) await prepareHome(home);
  // The headless file choosers' answer queue (dialog-answers.mjs fills it), beside the home so that
  // it shows in no listing of the home.
  const dialogAnswers = `${home}.dialog-answers.json`;
  const env = {
    ...process.env,
    BREVANTO_HEADLESS: "1",
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    BREVANTO_TEST_DIALOG_ANSWERS: dialogAnswers,
    ONBOARDING: "0",
    ...extraEnv,
  };
  if (firstRun) delete env.ONBOARDING;
  // As a browser's user has it: no file chooser answers, so the page uses the browser's own forms.
  if (!testChoosers) delete env.BREVANTO_TEST_DIALOG_ANSWERS;
  // A display only where the test asks for one (global shortcuts in headless mode, say).
  if (!("WAYLAND_DISPLAY" in extraEnv)) delete env.WAYLAND_DISPLAY;
  delete env.BREVANTO_BRIDGE_PORT; // an ephemeral port, so that tests may run side by side
  let inspector = null;
  if (desktop) {
    if (!env.DISPLAY) throw new Error("a desktop window needs a display: run the test under xvfb-run");
    inspector = `127.0.0.1:${await freePort()}`;
    delete env.BREVANTO_HEADLESS;
    env.BREVANTO_AUTOMATION = "1";
    env.WEBKIT_INSPECTOR_SERVER = inspector;
  } else if (!("DISPLAY" in extraEnv)) {
    delete env.DISPLAY;
  }

  const child = spawn(program, args, { env, stdio: [noTerminal || desktop ? "ignore" : "pipe", "pipe", "pipe"] });
  // A write to the standard input of a program that has ended is nobody's concern.
  child.stdin?.on("error", () => {});
  const stderr = [];
  child.stderr.setEncoding("utf8").on("data", (chunk) => stderr.push(chunk));
  const exited = waitForExit(child);
  exited.catch(() => {});

  // `keepHome` leaves the folders for a start that follows (`startBrevanto(env, { home })`).
  const stop = async ({ keepHome = false } = {}) => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), STOP_LIMIT_MS);
      await exited;
      clearTimeout(timer);
    }
    if (keepHome) return;
    await rm(dialogAnswers, { force: true });
    // WebKit's helper processes can outlive the program for a moment and still write their caches
    // into the home: retry a folder that is not empty yet.
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };

  // The address of each window other than "main", as the back end announces it when first shown; every
  // line of its standard output, as the terminal it runs in shows them.
  const windowUrls = new Map();
  const output = [];
  const windowUrl = (label) => eventually(() => windowUrls.get(label), `the address of window ${label}`);
  // Another launch of the program on the same folders (a second instance): its exit code and output.
  const launchAgain = (moreArgs) =>
    new Promise((done) => {
      execFile(program, moreArgs, { env, timeout: START_LIMIT_MS }, (error, stdout, stderrText) =>
        done({ code: error ? (error.code ?? 1) : 0, stdout, stderr: stderrText }),
      );
    });
  if (desktop) return { inspector, home, dialogAnswers, child, exited, stderr, stop, launchAgain };
  try {
    const url = await readUrlLine(child, exited, stderr, windowUrls, output);
    // The bridge listens before the app's set-up step has run; its first write into the home (the
    // link handler's registration) marks it done, so that a listing of the home taken now stays valid.
    await eventually(() => existsSync(join(home, "config", "mimeapps.list")), "the app's set-up step", START_LIMIT_MS);
    const answerQuestion = (matching, answer = "yes", limitMs = 30_000) =>
      answerTerminalQuestion(child, output, matching, answer, limitMs);
    return { url, origin: new URL(url).origin, port: Number(new URL(url).port), home, dialogAnswers, child, exited, stderr, output, stop, windowUrl, launchAgain, answerQuestion };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** The executable and a Chromium page connected to its bridge; close() ends both. */
export async function startWithConnectedPage(extraEnv = {}, options = {}) {
  const app = await startBrevanto(extraEnv, options);
  let browser;
  try {
    browser = await openBrowser();
    const page = await openConnectedPage(browser, app);
    return {
      app,
      page,
      close: async () => {
        await browser.close();
        await app.stop();
      },
    };
  } catch (error) {
    await browser?.close();
    await app.stop();
    throw error;
  }
}

/** The origin the desktop windows load the app from. */
export const DESKTOP_ORIGIN = "brevanto://localhost";

/** The executable with its GTK windows on the display, and a WebDriver session on them whose current
 * window is "main"; close() ends both. `options` are startBrevanto's (`prepareHome`, say). */
export async function openDesktopSession(extraEnv = {}, options = {}) {
  const app = await startBrevanto(extraEnv, { ...options, desktop: true });
  let driver;
  try {
    driver = await startWebDriver(app.inspector);
    const session = await newSession(driver);
    return {
      app,
      session,
      close: async () => {
        await session.delete().catch(() => {});
        await driver.stop();
        await app.stop();
      },
    };
  } catch (error) {
    await driver?.stop();
    await app.stop();
    error.message += `\n${app.stderr.join("")}`;
    throw error;
  }
}

/** Debian's Chromium, headless, with a fresh profile. */
export async function openBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "brevanto-e2e-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Closes a browser tab that shows the callback server's answer. That page hands its "Open Brevanto"
 * link to the system's handler of the app's scheme as it loads, and Chromium's close of a tab in the
 * middle of that hand-over can wait forever: the tab is taken to a blank page first. */
export async function closeCallbackTab(tab) {
  await tab.goto("about:blank");
  await tab.close();
}

export async function screenshotPath(name) {
  const path = join(outputDir, name);
  await mkdir(dirname(path), { recursive: true });
  return path;
}

export const VIEWS = [
  { name: "wide-light", width: 1280, height: 800, colorScheme: "light" },
  { name: "wide-dark", width: 1280, height: 800, colorScheme: "dark" },
  { name: "narrow-light", width: 500, height: 800, colorScheme: "light" },
  { name: "narrow-dark", width: 500, height: 800, colorScheme: "dark" },
];

/** Photographs the page in every view as `<name>-<view>.png` below the output folder, then puts the
 * page back to the first view. */
export async function photograph(page, name) {
  for (const view of VIEWS) {
    await page.setViewportSize({ width: view.width, height: view.height });
    await page.emulateMedia({ colorScheme: view.colorScheme, reducedMotion: "reduce" });
    await page.waitForTimeout(50);
    await page.screenshot({ path: await screenshotPath(`${name}-${view.name}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: VIEWS[0].width, height: VIEWS[0].height });
  await page.emulateMedia({ colorScheme: "light" });
}

/** Waits until the page of a WebDriver session has taken the window's size `width` by `height` and
 * painted two frames in it. Under accelerated compositing (which WebKit's automation keeps) the first
 * frame at a new size comes about half a second after the page saw the resize; a screenshot taken
 * before it shows the page's background without its content. */
export async function paintedAt(session, width, height) {
  await eventually(
    () => session.execute("return innerWidth === arguments[0] && innerHeight === arguments[1];", width, height),
    `the window at ${width}x${height}`,
  );
  try {
    await session.executeAsync("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
  } catch (error) {
    // Under a full load WebKit's driver now and then cannot read the answer of that script ("Could
    // not parse script result"); a pause of several frames then stands in for the two frames.
    if (!String(error).includes("Could not parse script result")) throw error;
    await new Promise((done) => setTimeout(done, 150));
  }
}

const setScheme = (session, scheme) =>
  session.execute(
    "const scheme = arguments[0]; if (scheme === null) delete document.documentElement.dataset.theme; " +
      "else document.documentElement.dataset.theme = scheme; document.documentElement.style.colorScheme = scheme ?? '';",
    scheme,
  );

/** Photographs the current window of a WebDriver session in every view as `<name>-<view>.png` below the
 * output folder: the window resized to the view, the page painted in its colour scheme as the app's
 * theme paints it (and `prepare`, when given, run in each view before its photograph, for example to
 * bring a part of the page into view). Then puts the window and the scheme back. */
export async function photographWindow(session, name, prepare = null) {
  const before = await session.windowRect();
  const scheme = await session.execute("return document.documentElement.dataset.theme ?? null;");
  for (const view of VIEWS) {
    await session.setWindowRect({ width: view.width, height: view.height });
    await setScheme(session, view.colorScheme);
    await paintedAt(session, view.width, view.height);
    if (prepare) {
      await prepare();
      await paintedAt(session, view.width, view.height);
    }
    await session.screenshot(await screenshotPath(`${name}-${view.name}.png`));
  }
  await session.setWindowRect({ width: before.width, height: before.height });
  await setScheme(session, scheme);
}

/** Photographs the window at the size it has, `width` by `height` (one the app chose), light and dark,
 * as `<name>-light.png` and `<name>-dark.png`; then puts the scheme back. */
export async function photographWindowAsIs(session, name, width, height) {
  const scheme = await session.execute("return document.documentElement.dataset.theme ?? null;");
  for (const colorScheme of ["light", "dark"]) {
    await setScheme(session, colorScheme);
    await paintedAt(session, width, height);
    await session.screenshot(await screenshotPath(`${name}-${colorScheme}.png`));
  }
  await setScheme(session, scheme);
}

/** Collects the commands a page sends over its bridge socket, as { cmd, args }, into `into` (the
 * browser's own view of the page's WebSocket frames). */
export function watchCommands(page, into) {
  page.on("websocket", (socket) =>
    socket.on("framesent", ({ payload }) => {
      try {
        const message = JSON.parse(String(payload));
        if (message.type === "invoke") into.push({ cmd: message.cmd, args: message.args });
      } catch {
        // Not a message of the bridge's.
      }
    }),
  );
}

/** Collects console errors (CSP violations among them) and uncaught errors of a page into `into`. */
export function watchErrors(page, into) {
  page.on("console", (message) => message.type() === "error" && into.push(message.text()));
  page.on("pageerror", (error) => into.push(String(error)));
}

/**
 * The files below `dir` that hold `text` ("" for none), the secure store's own files left out unless
 * `withSecrets`. The text goes as grep's pattern even where it begins with "-", as a token may.
 */
export function foundIn(dir, text, { withSecrets = false } = {}) {
  const skipped = withSecrets ? [] : ["--exclude-dir=secrets"];
  try {
    return execFileSync("grep", ["-rlF", ...skipped, "-e", text, "--", dir], { encoding: "utf8" }).trim();
  } catch (error) {
    if (error.status === 1) return "";
    throw error;
  }
}

/** Polls `probe` (every `pollMs`) until it gives a truthy value, which it returns; fails after `limitMs`. */
export async function eventually(probe, what = "the condition", limitMs = 10_000, pollMs = 100) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not hold within ${limitMs} ms`);
    await new Promise((done) => setTimeout(done, pollMs));
  }
}

/** A desktop window's buttons and labelled fields, found by the text a user reads on them, through the
 * WebDriver session `session()` answers when they are used (a suite opens it in its `before`). */
export function windowControls(session) {
  const button = (name) =>
    eventually(
      () => session().execute("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) ?? null;", name),
      `the button "${name}"`,
    );
  const press = async (name) => {
    const element = await button(name);
    await session().execute("arguments[0].scrollIntoView({ block: 'center' });", element);
    await session().click(element);
  };
  const fill = async (label, text) => {
    const field = await eventually(
      () => session().execute("return [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0])?.control ?? null;", label),
      `the field "${label}"`,
    );
    await session().clear(field);
    await session().type(field, text);
  };
  return { button, press, fill };
}

/** Clicks the session page's recording player's Play in a desktop window, as a user's mouse does, as
 * soon as the player offers it (it reads nothing of the recording before). */
export async function pressPlay(session, limitMs = 30_000) {
  const play = await eventually(
    () =>
      session.execute(
        `const audio = document.querySelector(".recording-player");
         const play = document.querySelector(".recording-play");
         if (!audio || !play || play.disabled) return null;
         play.scrollIntoView({ block: "center" });
         return play;`,
      ),
    "the player's Play",
    limitMs,
  );
  await session.click(play);
}

/** The app's database file. */
export const appDb = (app) => join(app.home, "data", "brevanto", "app.db");

/** Runs SQL on a database file with the sqlite3 shell (options such as "-json" before the file). The
 * app may be writing at that moment: the shell waits up to 10 s for its lock rather than fail. */
export function sqliteShell(file, statement, options = []) {
  return execFileSync("sqlite3", [...options, "-cmd", ".timeout 10000", file, statement], { encoding: "utf8" });
}

/** Runs SQL on the app's database with the sqlite3 shell, as the command-line tool would write. */
export const writeAppDb = (app, statement) => sqliteShell(appDb(app), statement);

/** The rows of a query on the app's database, read with the sqlite3 shell. */
export function rows(app, query) {
  const text = sqliteShell(appDb(app), query, ["-json"]).trim();
  return text === "" ? [] : JSON.parse(text);
}

/** Asks for a WebSocket upgrade over a raw TCP connection and gives the status code of the answer
 * (101 when accepted). Raw, because a refusal may close the connection right after its status line. */
export function upgradeStatus(port, path, headers = {}) {
  const lines = [
    `GET ${path} HTTP/1.1`,
    `Host: 127.0.0.1:${port}`,
    "Connection: Upgrade",
    "Upgrade: websocket",
    "Sec-WebSocket-Version: 13",
    `Sec-WebSocket-Key: ${randomBytes(16).toString("base64")}`,
  ];
  for (const [name, value] of Object.entries(headers)) {
    const index = lines.findIndex((line) => line.toLowerCase().startsWith(`${name.toLowerCase()}:`));
    if (index >= 0) lines.splice(index, 1);
    lines.push(`${name}: ${value}`);
  }
  return new Promise((done, reject) => {
    const socket = connect(port, "127.0.0.1", () => socket.write(`${lines.join("\r\n")}\r\n\r\n`));
    let answer = "";
    socket.setEncoding("latin1");
    socket.on("data", (chunk) => {
      answer += chunk;
      const status = /^HTTP\/1\.1 (\d{3}) /.exec(answer);
      if (status) {
        socket.destroy();
        done(Number(status[1]));
      }
    });
    socket.on("end", () => reject(new Error(`connection closed without a status line: ${JSON.stringify(answer)}`)));
    socket.on("error", reject);
  });
}

/** Whether something on 127.0.0.1 accepts connections at `port`. */
export function portOpen(port) {
  return new Promise((done) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      done(true);
    });
    socket.once("error", () => done(false));
  });
}

/** A plain GET; gives status, headers and body. */
export function get(port, path, headers = {}) {
  return new Promise((done, reject) => {
    const req = request({ host: "127.0.0.1", port, path, headers }, (res) => {
      let body = "";
      res.setEncoding("utf8").on("data", (chunk) => (body += chunk));
      res.on("end", () => done({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

/** Calls a command through the page's own bridge module: { resolved } or { refused, connectionError }, which tells a refusal by the back end apart from
 * a connection error of the bridge. */
/** A new session made from the session list's button, given `title`; resolves to its id. */
/** The folder below `root` named `name`, searched depth first (a session's folder by its id). */
export async function findFolder(root, name) {
  for (const entry of await readdir(root, { withFileTypes: true }).catch(() => [])) {
    if (!entry.isDirectory()) continue;
    if (entry.name === name) return join(root, entry.name);
    const found = await findFolder(join(root, entry.name), name);
    if (found) return found;
  }
  return null;
}

export async function newSessionInPage(page, app, title) {
  await page.goto(new URL("/app", app.origin).href);
  await page.getByRole("button", { name: "New session" }).first().click();
  await page.getByRole("textbox", { name: "Session title" }).fill(title);
  return decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
}

/** How long a command called from a test may take: past it the test fails naming the command, rather
 * than hanging until the suite's time runs out with nothing said. */
const COMMAND_LIMIT_MS = 120_000;

function answeredInTime(what, answer) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not answer within ${COMMAND_LIMIT_MS / 1000} s`)), COMMAND_LIMIT_MS);
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

export function invokeInPage(page, cmd, args = {}) {
  return answeredInTime(cmd, page.evaluate(
    async ({ cmd, args }) => {
      const bridge = await import("/assets/bridge.js");
      return bridge.invoke(cmd, args).then(
        (resolved) => ({ resolved }),
        (error) => ({
          refused: error instanceof Error ? error.message : error,
          connectionError: error instanceof bridge.BridgeConnectionError,
        }),
      );
    },
    { cmd, args },
  ));
}

/** Calls `cmd` from the page as the user's own step: when the back end asks about it on the terminal (a
 * question matching `matching`), the user answers "yes" there; a call that needs no question just
 * answers. Its answer ({ resolved } or { refused }). */
export async function invokeConfirmed(page, app, cmd, args, matching) {
  const asked = terminalQuestions(app.output).length;
  let settled = null;
  const answer = invokeInPage(page, cmd, args).then((value) => (settled = value));
  const matches = (q) => (typeof matching === "string" ? q.text.includes(matching) : matching.test(q.text));
  await eventually(() => settled !== null || terminalQuestions(app.output).slice(asked).some(matches), `${cmd} answered or asked about`);
  if (settled === null) await app.answerQuestion(matching);
  return answer;
}

/** Sets a provider's address (`setting` "stt_base_urls" or "llm_base_urls", or "bedrock_region" with
 * provider "bedrock") as the user does: through the back end's `set_provider_address`, the question it asks
 * for an address other than the provider's own answered "yes" on the terminal. The value stored. */
export async function setProviderAddress(page, app, setting, provider, address) {
  const asked = terminalQuestions(app.output).length;
  let settled = null;
  const answer = invokeInPage(page, "plugin:settings|set_provider_address", { setting, provider, address }).then((value) => (settled = value));
  await eventually(() => settled !== null || terminalQuestions(app.output).length > asked, `the address ${address} set or asked about`);
  if (settled === null) await app.answerQuestion(address);
  const result = await answer;
  if (!("resolved" in result)) throw new Error(`the address ${address} was not set: ${JSON.stringify(result)}`);
  return result.resolved;
}

/** The stored settings.json of `app` ({} while there is none). */
export async function storedSettings(app) {
  const text = await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8").catch(() => "{}");
  return JSON.parse(text);
}

/** After a provider's address field in Settings was left with `address`: answers "yes" when the back end
 * asks about it on the terminal, or goes on when it needed no question; resolves once settings.json holds
 * it at `ai.<setting>.<provider>` (`provider` null: `ai.<setting>` itself). */
export async function confirmAddressField(app, setting, provider, address) {
  const unanswered = () => terminalQuestions(app.output).slice(app.child.answeredQuestions ?? 0).some((q) => q.text.includes(address));
  const stored = async () => {
    const ai = (await storedSettings(app)).ai ?? {};
    return (provider === null ? ai[setting] : ai[setting]?.[provider]) === address;
  };
  await eventually(async () => unanswered() || (await stored()), `the address ${address} stored or asked about`);
  if (!(await stored())) await app.answerQuestion(address);
  await eventually(stored, `the address ${address} stored`);
}

/** Saves `settings` (whole sections, as `plugin:settings|save` takes them) as the user changes them in
 * Settings: the page's save, then each provider's address among them (`ai.stt_base_urls`,
 * `ai.llm_base_urls`, `ai.bedrock_region`, which a page's save keeps as stored) through
 * `setProviderAddress`. */
export async function saveSettingsAsUser(page, app, settings) {
  const saved = await invokeInPage(page, "plugin:settings|save", { settings });
  if (!("resolved" in saved)) throw new Error(`the settings were not saved: ${JSON.stringify(saved)}`);
  const ai = settings.ai ?? {};
  for (const setting of ["stt_base_urls", "llm_base_urls"]) {
    for (const [provider, address] of Object.entries(ai[setting] ?? {})) await setProviderAddress(page, app, setting, provider, address);
  }
  if (typeof ai.bedrock_region === "string") await setProviderAddress(page, app, "bedrock_region", "bedrock", ai.bedrock_region);
}

/** Calls a command through the page's generated bindings, as the front end does
 * (`invokeBinding(page, "overlayCommands", "removeFakeWindow", "toolbar")`): { resolved } or { refused }. */
export function invokeBinding(page, group, name, ...args) {
  return answeredInTime(`${group}.${name}`, page.evaluate(
    async ({ group, name, args }) => {
      const bindings = await import("/assets/bindings.js");
      return bindings[group][name](...args).then(
        (resolved) => ({ resolved }),
        (error) => ({ refused: error instanceof Error ? error.message : error }),
      );
    },
    { group, name, args },
  ));
}

/** A new page of `browser` on the app's URL, once its bridge has connected. */
export async function openConnectedPage(browser, app) {
  const page = await browser.context.newPage();
  await page.goto(app.url);
  await page.locator('.status[data-state="connected"]').waitFor();
  return page;
}
