// A small W3C WebDriver client for WebKitGTK's driver (`WebKitWebDriver`, Debian's webkit2gtk-driver),
// connected to a running executable's inspector server: the real GTK window, driven as a user would
// (clicks and keys go through WebKit's automation as real input events).

import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { createServer } from "node:net";

const driverPath = process.env.WEBKIT_WEBDRIVER_PATH ?? "/usr/bin/WebKitWebDriver";
// Guards against a hang: the driver answers within a second once started.
const DRIVER_START_LIMIT_MS = 15_000;

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((done, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function request(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const parsed = text ? JSON.parse(text) : {};
  if (!response.ok || parsed.value?.error) {
    const error = new Error(`${method} ${path}: ${parsed.value?.error ?? response.status}: ${parsed.value?.message ?? text}`);
    error.code = parsed.value?.error;
    throw error;
  }
  return parsed.value;
}

/** Starts WebKitWebDriver on a free loopback port, attached to the inspector server at `target`
 * ("127.0.0.1:<port>"). */
export async function startWebDriver(target) {
  const port = await freePort();
  const child = spawn(driverPath, [`--port=${port}`, "--host=local", `--target=${target}`], { stdio: ["ignore", "ignore", "pipe"] });
  const stderr = [];
  child.stderr.setEncoding("utf8").on("data", (chunk) => stderr.push(chunk));
  const spawnFailed = new Promise((_, reject) => child.once("error", reject));
  spawnFailed.catch(() => {});
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((done) => child.once("exit", done));
    child.kill("SIGTERM");
    await exited;
  };
  const deadline = Date.now() + DRIVER_START_LIMIT_MS;
  for (;;) {
    try {
      await Promise.race([request(base, "GET", "/status"), spawnFailed]);
      return { base, stderr, stop };
    } catch (error) {
      if (error.code === "ENOENT" || child.exitCode !== null || Date.now() > deadline) {
        await stop();
        throw new Error(`WebKitWebDriver did not start: ${error.message}\n${stderr.join("")}`);
      }
      await new Promise((done) => setTimeout(done, 50));
    }
  }
}

/** Opens a session on the executable's windows. The first attempts may come before the executable
 * has opened its inspector server or its first window: they are repeated until `limitMs`. */
export async function newSession(driver, limitMs = 30_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    try {
      const { sessionId } = await request(driver.base, "POST", "/session", { capabilities: { alwaysMatch: {} } });
      return new Session(driver.base, sessionId);
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`no WebDriver session within ${limitMs} ms: ${error.message}`);
      await new Promise((done) => setTimeout(done, 100));
    }
  }
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** One WebDriver session. Elements are the protocol's references ({ [ELEMENT]: id }), as
 * `execute` gives them back too. */
export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url) {
    return this.command("POST", "/url", { url });
  }

  refresh() {
    return this.command("POST", "/refresh", {});
  }

  currentUrl() {
    return this.command("GET", "/url");
  }

  /** Runs `script` (a function body) in the page with `args`; elements may go either way. */
  execute(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /** Awaits the promise that `script` (an async function body) returns. */
  executeAsync(script, ...args) {
    return this.command("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1)).then(
          (value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`,
      args,
    }).then((outcome) => {
      if ("error" in outcome) throw new Error(outcome.error);
      return outcome.value;
    });
  }

  /** The elements matching a CSS selector (none: an empty list). */
  findAll(css) {
    return this.command("POST", "/elements", { using: "css selector", value: css });
  }

  click(element) {
    return this.command("POST", `/element/${element[ELEMENT]}/click`, {});
  }

  clear(element) {
    return this.command("POST", `/element/${element[ELEMENT]}/clear`, {});
  }

  type(element, text) {
    return this.command("POST", `/element/${element[ELEMENT]}/value`, { text });
  }

  text(element) {
    return this.command("GET", `/element/${element[ELEMENT]}/text`);
  }

  property(element, name) {
    return this.command("GET", `/element/${element[ELEMENT]}/property/${name}`);
  }

  windowHandles() {
    return this.command("GET", "/window/handles");
  }

  windowHandle() {
    return this.command("GET", "/window");
  }

  switchTo(handle) {
    return this.command("POST", "/window", { handle });
  }

  windowRect() {
    return this.command("GET", "/window/rect");
  }

  setWindowRect(rect) {
    return this.command("POST", "/window/rect", rect);
  }

  /** Writes a PNG of the current window's page to `path`. */
  async screenshot(path) {
    await writeFile(path, Buffer.from(await this.command("GET", "/screenshot"), "base64"));
  }

  delete() {
    return request(this.base, "DELETE", `/session/${this.id}`);
  }
}
