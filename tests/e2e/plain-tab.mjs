// A tab of Debian's Chromium (headless, a fresh profile) driven over the DevTools protocol alone, on
// --remote-debugging-pipe: for a page that must be hidden the way a user hides one. Playwright keeps
// every page it drives "visible" (its focus emulation holds each tab as if captured), so a page of
// harness.mjs never reports itself hidden, whatever is in front of it; here the browser decides.
//
//   const tab = await openPlainTab(app.url);
//   await tab.until(`document.querySelector(".status")?.dataset.state === "connected"`, "connected");
//   await tab.clickButton("Generate notes");   // the mouse's press and release on the button
//   await tab.behindAnotherTab();              // a new tab in front, in the same window
//
// `errors` collects console errors (CSP violations among them) and uncaught errors of the page.

import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventually } from "./harness.mjs";

const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

export async function openPlainTab(url) {
  const profile = await mkdtemp(join(tmpdir(), "brevanto-e2e-chromium-"));
  const child = spawn(
    chromiumPath,
    ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank"],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
  );
  const exited = new Promise((done) => child.once("exit", done));
  const [toBrowser, fromBrowser] = [child.stdio[3], child.stdio[4]];
  const waiting = new Map();
  const errors = [];
  let nextId = 0;
  let pending = Buffer.alloc(0);
  let sessionId = null;
  let loaded = () => {};
  const onEvent = ({ method, params }) => {
    if (method === "Page.loadEventFired") loaded();
    else if (method === "Runtime.consoleAPICalled" && params.type === "error") errors.push(params.args.map((a) => a.value ?? a.description ?? "").join(" "));
    else if (method === "Runtime.exceptionThrown") errors.push(params.exceptionDetails.exception?.description ?? params.exceptionDetails.text);
    else if (method === "Log.entryAdded" && params.entry.level === "error") errors.push(params.entry.text);
  };
  // Messages are JSON texts, each ended by a NUL byte.
  fromBrowser.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let end = pending.indexOf(0); end >= 0; end = pending.indexOf(0)) {
      const message = JSON.parse(pending.subarray(0, end).toString("utf8"));
      pending = pending.subarray(end + 1);
      if (message.id !== undefined) waiting.get(message.id)?.(message);
      else if (message.sessionId === sessionId) onEvent(message);
    }
  });
  fromBrowser.on("error", () => {});
  toBrowser.on("error", () => {});
  const send = (method, params = {}, session = sessionId) =>
    new Promise((done, reject) => {
      const id = ++nextId;
      waiting.set(id, (message) => {
        waiting.delete(id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else done(message.result);
      });
      toBrowser.write(`${JSON.stringify({ id, method, params, ...(session ? { sessionId: session } : {}) })}\0`);
    });
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
    await rm(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };

  try {
    const { targetId } = await send("Target.createTarget", { url: "about:blank" }, null);
    sessionId = (await send("Target.attachToTarget", { targetId, flatten: true }, null)).sessionId;
    await Promise.all([send("Runtime.enable"), send("Log.enable"), send("Page.enable")]);

    /** The value of `expression` (a promise's, once it settles); the page's exception fails the call. */
    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    };
    const tab = {
      errors,
      evaluate,
      until: (expression, what, limitMs = 20_000) => eventually(() => evaluate(expression), what, limitMs),
      /** Loads `address` and resolves once the page's document has loaded. */
      navigate: async (address) => {
        const load = new Promise((done) => (loaded = done));
        const { errorText } = await send("Page.navigate", { url: address });
        if (errorText) throw new Error(`${address}: ${errorText}`);
        await load;
      },
      /** Clicks the enabled button whose text is `name` with the mouse, once the page shows it. */
      clickButton: async (name) => {
        const find = `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(name)} && !b.disabled)`;
        await tab.until(`(() => { const b = ${find}; if (!b) return false; b.scrollIntoView({ block: "center" }); return true; })()`, `the button "${name}"`);
        const { x, y } = await evaluate(`(() => { const r = (${find}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
        await send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
        await send("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", clickCount: 1 });
        await send("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", clickCount: 1 });
      },
      /** The bridge's answer to `cmd` from the page: { resolved } or { refused }. */
      invoke: (cmd, args = {}) =>
        evaluate(`import("/assets/bridge.js").then((bridge) => bridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then(
          (resolved) => ({ resolved }), (error) => ({ refused: error instanceof Error ? error.message : error })))`),
      /** Opens a new tab in front of this one, in the same window. */
      behindAnotherTab: () => send("Target.createTarget", { url: "about:blank" }, null),
      close,
    };
    await tab.navigate(url);
    return tab;
  } catch (error) {
    await close();
    throw error;
  }
}
