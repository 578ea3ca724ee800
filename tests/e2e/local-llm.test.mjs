// Local language-model downloads through the real executable and its bridge, against a fake model
// host on 127.0.0.1 (settings.json `hosts`, `model_download_base`): every catalogue model arrives with rising progress on the
// command's channel and 100, is downloaded, is deleted; a flipped byte or a cancel gives -1 and no file.

import assert from "node:assert/strict";
import { readdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";
import { CATALOGUE, startFakeModelHost } from "./fake-model-host.mjs";
import { eventually, invokeInPage, startWithConnectedPage, withRemoteHosts } from "./harness.mjs";

// Starts the download from the page; the channel's numbers gather in window.progress[model].
function downloadInPage(page, model) {
  return page.evaluate(async (model) => {
    const bridge = await import("/assets/bridge.js");
    window.progress ??= {};
    window.progress[model] = [];
    const channel = new bridge.Channel((value) => window.progress[model].push(value));
    return bridge.invoke("plugin:local-llm|download_model", { model, channel }).then(
      (resolved) => ({ resolved }),
      (error) => ({ refused: String(error) }),
    );
  }, model);
}

const progressOf = (page, model) => page.evaluate((model) => window.progress[model], model);

async function finalProgress(page, model) {
  return eventually(async () => {
    const values = await progressOf(page, model);
    const last = values.at(-1);
    return last === 100 || last === -1 ? values : null;
  }, `the end of the ${model} download`, 180_000);
}

const call = (page, command, args) => invokeInPage(page, `plugin:local-llm|${command}`, args);

describe("local language-model downloads", () => {
  let host;
  let session;

  before(async () => {
    host = await startFakeModelHost();
    session = await startWithConnectedPage({}, { prepareHome: withRemoteHosts({ model_download_base: host.baseUrl }) });
  });

  after(async () => {
    await session?.close();
    await host?.close();
  });

  it("downloads each catalogue model with rising progress, then deletes it", async () => {
    const { page } = session;
    const { resolved: dir } = await call(page, "models_dir");
    for (const model of Object.keys(CATALOGUE)) {
      assert.deepEqual(await downloadInPage(page, model), { resolved: null });
      const values = await finalProgress(page, model);
      assert.equal(values[0], 0);
      assert.equal(values.at(-2), 99);
      assert.equal(values.at(-1), 100);
      for (let i = 1; i < values.length - 1; i++) assert.ok(values[i - 1] < values[i], `rising: ${values}`);
      assert.deepEqual(await call(page, "is_model_downloaded", { model }), { resolved: true });
      assert.deepEqual(await call(page, "delete_model", { model }), { resolved: null });
      assert.deepEqual(await call(page, "is_model_downloaded", { model }), { resolved: false });
      assert.deepEqual(await readdir(dir), []);
    }
  });

  it("answers -1 and keeps no file for a corrupted download", async () => {
    const { page } = session;
    const model = "CorvaneLLM";
    host.corrupt.add(CATALOGUE[model].path);
    assert.deepEqual(await downloadInPage(page, model), { resolved: null });
    const values = await finalProgress(page, model);
    assert.equal(values.at(-1), -1);
    assert.equal(values.at(-2), 99);  // the whole file arrived; its CRC-32 did not match
    assert.deepEqual(await call(page, "is_model_downloaded", { model }), { resolved: false });
    await eventually(async () => (await call(page, "is_model_downloading", { model })).resolved === false, "the end");
    const { resolved: dir } = await call(page, "models_dir");
    assert.deepEqual(await readdir(dir), []);
  });

  it("answers -1 and keeps no file for a cancelled download", async () => {
    const { page } = session;
    const model = "Gemma3_4bQ4";
    host.stall.add(CATALOGUE[model].path);
    assert.deepEqual(await downloadInPage(page, model), { resolved: null });
    await eventually(async () => (await progressOf(page, model)).length > 0, "the first progress");
    assert.deepEqual(await call(page, "cancel_download", { model }), { resolved: true });
    const values = await finalProgress(page, model);
    assert.deepEqual(values, [0, -1]);
    assert.deepEqual(await call(page, "is_model_downloading", { model }), { resolved: false });
    const { resolved: dir } = await call(page, "models_dir");
    assert.deepEqual(await readdir(dir), []);
  });
});
