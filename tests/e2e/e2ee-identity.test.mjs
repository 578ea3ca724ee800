// End-to-end encryption keys through two real executables, each with its own home: a recovery key
// created, imported, inspected and reported on device A; enrolled onto device B through the real relay
// (the test makes B's request there with B's public key, A's back end seals the key for it once the
// user approves in A's dialog, and the test carries the package the relay holds to B). Afterwards
// neither home nor either log holds the recovery key, as its text, its base64url part or its raw bytes
// in hex, outside the secret store.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { foundIn, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { addRelayAccount, serveRelay, setUpRelayAnswered } from "./relay.mjs";

const ACCOUNT = randomUUID();
const ENROLLMENTS = "/sync/e2ee/device-enrollments";

describe("e2ee identity, enrollment and key sealing", () => {
  let a;
  let b;
  let keyText;
  let relayHome;
  let relay;
  let base;
  let token;
  const call = (run, command, args) => invokeInPage(run.page, `plugin:db|${command}`, args);
  const relayCall = async (method, target, body) => {
    const headers = { authorization: `Bearer ${token}`, "content-type": "application/json" };
    const answer = await fetch(`${base}${target}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    return answer.json();
  };

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-e2ee-identity-"));
    const data = path.join(relayHome, "relay-data");
    ({ token } = await addRelayAccount(data, ["--id", ACCOUNT]));
    relay = serveRelay(data);
    base = await relay.baseUrl;
    [a, b] = await Promise.all([startWithConnectedPage(), startWithConnectedPage()]);
  });

  after(async () => {
    await a?.close();
    await b?.close();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    if (relayHome) await rm(relayHome, { recursive: true, force: true });
  });

  it("creates, imports, reports and inspects a recovery key on one device", async () => {
    const first = await call(a, "create_e2ee_identity", { accountUserId: ACCOUNT });
    const second = await call(a, "create_e2ee_identity", { accountUserId: ACCOUNT });
    assert.match(first.resolved, /^corvane-e2ee-v1:[A-Za-z0-9_-]{43}$/);
    assert.notEqual(first.resolved, second.resolved);
    keyText = first.resolved;
    assert.deepEqual(await call(a, "get_e2ee_identity_status", { accountUserId: ACCOUNT }), {
      resolved: { configured: false, keyId: null, memberPublicKey: null },
    });

    const { resolved: inspected } = await call(a, "inspect_e2ee_recovery_key", { recoveryKey: `${keyText}\n` });
    assert.match(inspected.keyId, /^[A-Za-z0-9_-]{21}[AQgw]$/);
    const braced = `{${ACCOUNT.toUpperCase()}}`;
    assert.deepEqual(await call(a, "import_e2ee_identity", { accountUserId: braced, recoveryKey: `  ${keyText}\r\n` }), {
      resolved: null,
    });
    const { resolved: status } = await call(a, "get_e2ee_identity_status", { accountUserId: ACCOUNT.replaceAll("-", "") });
    assert.equal(status.configured, true);
    assert.equal(status.keyId, inspected.keyId);
    assert.match(status.memberPublicKey, /^[A-Za-z0-9_-]{43}$/);

    const refusals = [
      ["import_e2ee_identity", { accountUserId: ACCOUNT, recoveryKey: keyText }, "E2EE recovery key is already configured"],
      ["inspect_e2ee_recovery_key", { recoveryKey: `${keyText}=` }, "the recovery key is invalid"],
      ["get_e2ee_identity_status", { accountUserId: "00000000-0000-0000-0000-000000000000" }, "E2EE account ID is invalid"],
      ["inspect_e2ee_recovery_key", {}, "invalid args `recoveryKey` for command `inspect_e2ee_recovery_key`: command inspect_e2ee_recovery_key missing required key recoveryKey"],
      [
        "configure_rezavoviv_token",
        { databaseId: " ", token: "t", workspaceId: ACCOUNT, e2eeWitness: { endpoint: `https://relay.example/witness/${ACCOUNT}`, accessToken: "t" }, workspaceProjection: null, workspaceKeyGrants: null },
        // Before the inputs, the back end's own sync set-up: none here yet, so nothing is configured.
        "Enter your relay's address and account token in Settings > Sync first.",
      ],
    ];
    for (const [command, args, text] of refusals) assert.deepEqual(await call(a, command, args), { refused: text, connectionError: false }, command);
  });

  it("enrolls a second device through the relay, the package carried from there", async () => {
    assert.equal(
      (await call(b, "import_e2ee_device_enrollment", {
        accountUserId: ACCOUNT,
        requestId: randomUUID(),
        package: { ephemeralPublicKey: "", nonce: "", ciphertext: "" },
      })).refused,
      "E2EE device identity is not configured",
    );
    const { resolved: device } = await call(b, "get_or_create_e2ee_device_identity", { accountUserId: ACCOUNT });
    assert.match(device.publicKey, /^[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(await call(b, "get_or_create_e2ee_device_identity", { accountUserId: ACCOUNT.toUpperCase() }), { resolved: device });

    // B's request at the relay, approved on A (its relay set up, the user confirming A's dialog).
    const { requestId: REQUEST } = await relayCall("POST", ENROLLMENTS, { publicKey: device.publicKey });
    assert.deepEqual(await setUpRelayAnswered(a.app, a.page, base, token), { resolved: { address: base, tokenStored: true } });
    const [sealed, asked] = await Promise.all([
      call(a, "seal_e2ee_recovery_key_for_device", { accountUserId: ACCOUNT, requestId: REQUEST.toUpperCase() }),
      a.app.answerQuestion("Give the recovery key to another computer?"),
    ]);
    assert.deepEqual(sealed, { resolved: null });
    assert.ok(asked.includes(device.publicKey.slice(0, 8)), asked);
    const { package: pkg } = await relayCall("GET", `${ENROLLMENTS}/${REQUEST}`);
    assert.deepEqual(Object.keys(pkg), ["ephemeralPublicKey", "nonce", "ciphertext"]);
    assert.equal(pkg.ciphertext.length, 100);

    const refusals = [
      [{ requestId: randomUUID(), package: pkg }, "the encrypted payload failed authentication"],
      [{ requestId: REQUEST, package: { ...pkg, ciphertext: `${pkg.ciphertext[0] === "A" ? "B" : "A"}${pkg.ciphertext.slice(1)}` } }, "the encrypted payload failed authentication"],
      [{ requestId: "not-a-request", package: pkg }, "E2EE enrollment request ID is invalid"],
      [
        { requestId: REQUEST, package: { ...pkg, extra: "x" } },
        "invalid args `package` for command `import_e2ee_device_enrollment`: unknown field `extra`, expected one of `ephemeralPublicKey`, `nonce`, `ciphertext`",
      ],
    ];
    for (const [args, text] of refusals)
      assert.equal((await call(b, "import_e2ee_device_enrollment", { accountUserId: ACCOUNT, ...args })).refused, text, text);

    const { resolved: imported } = await call(b, "import_e2ee_device_enrollment", {
      accountUserId: ACCOUNT,
      requestId: REQUEST,
      package: [pkg.ephemeralPublicKey, pkg.nonce, pkg.ciphertext],
    });
    const { resolved: statusA } = await call(a, "get_e2ee_identity_status", { accountUserId: ACCOUNT });
    const { resolved: statusB } = await call(b, "get_e2ee_identity_status", { accountUserId: ACCOUNT });
    assert.equal(imported.keyId, statusA.keyId);
    assert.deepEqual(statusB, statusA);
    assert.equal(
      (await call(b, "import_e2ee_device_enrollment", { accountUserId: ACCOUNT, requestId: REQUEST, package: pkg })).refused,
      "E2EE recovery key is already configured",
    );
  });

  it("leaves the recovery key in the secret store only", async () => {
    const b64 = keyText.slice("corvane-e2ee-v1:".length);
    const hex = Buffer.from(b64, "base64url").toString("hex");
    const forms = [keyText, b64, hex, hex.toUpperCase()];
    for (const run of [a, b]) {
      await run.app.stop({ keepHome: true });
      for (const form of forms) {
        assert.equal(foundIn(run.app.home, form), "", form);
        assert.ok(!run.app.stderr.join("").includes(form), form);
      }
      // The store did receive it (the checks above would pass for a key never stored at all): the
      // headless app keeps secrets in its private-file store.
      const holders = foundIn(run.app.home, keyText, { withSecrets: true }).split("\n");
      assert.ok(holders.length === 1 && holders[0].includes("/secrets/"), holders.join(", "));
    }
  });
});
