// The local speech plugin through the real executable and its bridge, with the platform gate closed
// (this build): every command's exact answer, the argument texts, no progress event and no child.

import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, startWithConnectedPage } from "./harness.mjs";

const PLATFORM = "On-device transcription is only available on Apple Silicon";
const MODEL_TYPE = "Internal server only supports Whisper models";
const UNREACHABLE = { url: null, status: "unreachable", model: null, custom_model_path: null };
const SPEECH_MODELS = ["QuantizedTiny", "am-parakeet-v2", "apple-speech", "sorvel-parakeet-batch"];
const MODEL_COMMANDS = ["is_model_downloaded", "is_model_downloading", "download_model", "cancel_download", "delete_model",
                        "start_server", "get_server_for_model"];

const call = (page, command, args) => invokeInPage(page, `plugin:local-stt|${command}`, args);

// The names of the executable's child processes.
async function childNames(pid) {
  const names = [];
  for (const task of await readdir(`/proc/${pid}/task`)) {
    const children = (await readFile(`/proc/${pid}/task/${task}/children`, "utf8")).trim();
    for (const child of children ? children.split(/\s+/) : []) {
      names.push((await readFile(`/proc/${child}/comm`, "utf8").catch(() => "")).trim());
    }
  }
  return names;
}

describe("local speech models, gate closed", () => {
  let session;

  before(async () => {
    session = await startWithConnectedPage();
    await session.page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      window.sttEvents = [];
      await bridge.listen("plugin:local-stt:download-progress-payload", (event) => window.sttEvents.push(event.payload));
    });
  });

  after(async () => {
    await session?.close();
  });

  it("answers the four commands that work here", async () => {
    const { page, app } = session;
    assert.deepEqual(await call(page, "models_dir"),
                     { resolved: join(app.home, "data", "ai.theosme.brevanto.stable", "models", "stt") });
    assert.deepEqual(await call(page, "list_supported_models"), { resolved: [] });
    assert.deepEqual(await call(page, "get_servers"), { resolved: { internal: UNREACHABLE, external: UNREACHABLE } });
    // the supervisor is stored by a task of the set-up: "Supervisor not found" only until then
    await eventually(async () => (await call(page, "stop_server", {})).resolved === true, "the speech supervisor");
    for (const serverType of ["internal", "external", null]) {
      assert.deepEqual(await call(page, "stop_server", { serverType }), { resolved: true }, String(serverType));
    }
    assert.match((await call(page, "stop_server", { serverType: "External" })).refused,
                 /^invalid args `serverType` for command `stop_server`: /);
  });

  it("refuses every model operation with the gate's texts", async () => {
    const { page } = session;
    for (const command of MODEL_COMMANDS) {
      for (const model of SPEECH_MODELS) {
        assert.deepEqual(await call(page, command, { model }), { refused: PLATFORM, connectionError: false }, `${command} ${model}`);
      }
      for (const model of ["Gemma3_4bQ4", "Llama3p2_3bQ4"]) {
        assert.deepEqual(await call(page, command, { model }), { refused: MODEL_TYPE, connectionError: false }, `${command} ${model}`);
      }
    }
    assert.deepEqual(await call(page, "sorvel_model_dir", { model: "sorvel-parakeet-batch" }),
                     { refused: "Server start failed Sorvel is only available on macOS Apple Silicon", connectionError: false });
    assert.deepEqual(await call(page, "sorvel_model_dir", { model: "QuantizedTiny" }),
                     { refused: MODEL_TYPE, connectionError: false });
    for (const command of ["inspect_custom_model_path", "start_server_for_path"]) {
      for (const path of ["", "/nonexistent", "/etc/hostname"]) {
        assert.deepEqual(await call(page, command, { path }), { refused: PLATFORM, connectionError: false }, `${command} ${path}`);
      }
    }
  });

  it("reads the model argument as the host does", async () => {
    const { page } = session;
    assert.deepEqual(await call(page, "download_model", { model: "NoSuchModel" }), {
      refused: "invalid args `model` for command `download_model`: data did not match any variant of untagged enum LocalModel",
      connectionError: false,
    });
    assert.deepEqual(await call(page, "download_model", {}), {
      refused: "invalid args `model` for command `download_model`: command download_model missing required key model",
      connectionError: false,
    });
  });

  it("sent no progress event and started no server program", async () => {
    const { page, app } = session;
    assert.deepEqual(await page.evaluate(() => window.sttEvents), []);
    assert.ok(!(await childNames(app.child.pid)).includes("velmor-sidecar-"), "no speech server program");
    const dir = (await call(page, "models_dir")).resolved;
    assert.deepEqual(await readdir(dir).catch(() => []), []);
  });
});
