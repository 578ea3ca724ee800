// The relay executable as the suites run it: served on a port of its choosing on 127.0.0.1; and a stand-in
// of it whose answers a suite writes.
import { execFile, spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startRecordingServer } from "./fake-rest.mjs";
import { invokeInPage } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const relayExecutable = process.env.BREVANTO_SYNC_RELAY ?? path.resolve(here, "../../build/apps/sync-relay/brevanto-sync-relay");

/** The relay at `address` with `token` set up from `page` as Settings > Sync does it (set_up_relay), and the
 * user's answer to the question it asks on `app`'s terminal ("yes" confirms): the command's answer. */
export async function setUpRelayAnswered(app, page, address, token, answer = "yes") {
  const [setUp] = await Promise.all([invokeInPage(page, "plugin:db|set_up_relay", { address, token }), app.answerQuestion(RELAY_QUESTION, answer)]);
  return setUp;
}

/** The questions the relay's set-up asks: the first relay, a move to another, another token. */
export const RELAY_QUESTION = /^Brevanto asks: (Sync through this server|Move sync to another server|Replace your relay's account token)\?/;

/** The user enters the relay's address and token in Settings > Sync (open on `page`), saves, and confirms
 * the set-up on `app`'s terminal. */
export async function enterRelay(app, page, address, token) {
  await page.getByLabel("Relay address").fill(address);
  await page.getByLabel("Account token").fill(token);
  await page.getByRole("button", { name: "Save and connect" }).click();
  await app.answerQuestion(RELAY_QUESTION);
}

/** `brevanto-sync-relay serve` on `data` (with `extra` options, `--changes` say): the child, its address
 * once it listens, and its exit. */
export function serveRelay(data, extra = []) {
  const child = spawn(relayExecutable, ["serve", "--data", data, "--listen", "127.0.0.1:0", ...extra], { stdio: ["ignore", "pipe", "pipe"] });
  // The relay logs every request to stderr: unread, the pipe fills and the relay stops in its next write
  // (a large library's set-up sends thousands of requests).
  child.stderr.resume();
  const baseUrl = new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = out.match(/^listening on (http:\/\/127\.0\.0\.1:\d+)\n/m);
      if (found) resolve(found[1]);
    });
    child.on("exit", (code) => reject(new Error(`the relay ended (${code}) before listening`)));
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, baseUrl, exited };
}

/** `brevanto-sync-relay account add` on `data` with `options` (["--label", "laptop"], say): the account's id and token. */
export async function addRelayAccount(data, options) {
  const added = await promisify(execFile)(relayExecutable, ["account", "add", "--data", data, ...options]);
  return { account: added.stdout.match(/^id ([0-9a-f-]{36})$/m)[1], token: added.stdout.match(/^token ([A-Za-z0-9_-]{43})$/m)[1] };
}

/** A stand-in of the relay on 127.0.0.1 for `token`: each request with that bearer token is answered by
 * `answer(method, url, base)`, which gives [status, body text] (or nothing: 404); without it, 401. The
 * requests are recorded (`requests`, as fake-rest's servers record them). */
export function startRelayStandIn(token, answer) {
  return startRecordingServer((request, record, body, reply, port) => {
    if (request.headers.authorization !== `Bearer ${token}`) return reply.json(401, {});
    const [status, text] = answer(request.method, request.url, `http://127.0.0.1:${port}`) ?? [404, "{}"];
    reply.response.writeHead(status, { "Content-Type": "application/json" });
    reply.response.end(text);
  });
}
