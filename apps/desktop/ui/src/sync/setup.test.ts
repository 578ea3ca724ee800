import { describe, expect, it } from "vitest";
import type { ReplicaConfigurationProgress } from "../bindings";
import { AuthLostError } from "./cloud";
import { RelayError } from "./relay";
import { DEFERRED_RETRY_MS, SyncSetup, type SetupEnvironment } from "./setup";

const ACCOUNT = "7b0c3f5e-3f7e-4a52-9d1e-2f7a0c8b9e11";
const LIBRARY = "5d6c7b8a-1e2f-4a3b-9c8d-7e6f5a4b3c2d";
const WITNESS = { endpoint: `http://127.0.0.1:9/witness/${ACCOUNT}`, accessToken: "t" };
const RECORD = { mode: "replica", databaseId: null, token: null, workspaceId: ACCOUNT, workspaceProjection: null, workspaceKeyGrants: [], e2eeWitness: WITNESS };

interface Script {
  /** "relay" unless given. */
  source?: "relay" | "account";
  /** The relay's address and token, or the account's sign-in; there unless false. */
  connection?: boolean;
  /** The signed-in account's user id (account source). */
  user?: string;
  /** Whether giving the shared workspaces' keys put one (the record is read again then). */
  keysPut?: boolean;
  record?: unknown;
  configured?: boolean;
  enabled?: boolean;
  bind?: boolean[];
  /** Each configure call's answer: a result, or a rejection text. */
  configure?: ({ answer: string } | { refuse: string })[];
  /** While set, this window's activities run: activitiesIdle waits for it. */
  activity?: Promise<void>;
  /** Reports the back end sends while a configure call runs, each seen by the set-up's state. */
  progress?: ReplicaConfigurationProgress[];
  /** A refusal of every suspension. */
  suspendRefuses?: string;
}

/** An environment answering from `script`, recording each command and each scheduled retry. */
function environment(script: Script) {
  const calls: string[] = [];
  const timers: { run: () => void; ms: number; cancelled: boolean }[] = [];
  const bind = [...(script.bind ?? [true])];
  const configure = [...(script.configure ?? [{ answer: "configured" }])];
  const listeners = new Set<(progress: ReplicaConfigurationProgress) => void>();
  const announced: number[] = [];
  const answer = async () => {
    const next = configure.length > 1 ? configure.shift()! : configure[0]!;
    if ("refuse" in next) throw next.refuse;
    return next.answer as "configured";
  };
  const suspended = (name: string) => async () => {
    calls.push(name);
    if (script.suspendRefuses) throw script.suspendRefuses;
    return null;
  };
  const env: SetupEnvironment = {
    now: () => 1000,
    onConfigured: (since) => void announced.push(since),
    readServer: async () => {
      const source = script.source ?? "relay";
      if (script.connection === false) return { kind: "missing", source };
      const call = async (method: string, path: string) => {
        calls.push(`${method} ${path}`);
        if (script.record instanceof RelayError) throw script.record;
        return script.record ?? RECORD;
      };
      return source === "relay"
        ? { kind: "relay", base: "http://127.0.0.1:8787", call }
        : { kind: "account", accountUserId: script.user ?? ACCOUNT.toUpperCase(), call };
    },
    shareKeys: async (_record, account) => {
      calls.push(`share ${account}`);
      return script.keysPut ?? false;
    },
    syncEnabled: async () => script.enabled ?? true,
    libraryWorkspaceId: async () => LIBRARY,
    activitiesIdle: () => script.activity ?? Promise.resolve(),
    listenProgress: (handler) => {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    schedule: (run, ms) => {
      const timer = { run, ms, cancelled: false };
      timers.push(timer);
      return () => void (timer.cancelled = true);
    },
    commands: {
      identityStatus: async (account) => {
        calls.push(`status ${account}`);
        return script.configured === false ? { configured: false, keyId: null, memberPublicKey: null } : { configured: true, keyId: "kid", memberPublicKey: "mpk" };
      },
      bindAccount: async (account) => {
        calls.push(`bind ${account}`);
        return bind.length > 1 ? bind.shift()! : bind[0]!;
      },
      connectLocalLibrary: async (account, library) => void calls.push(`connect ${account} ${library}`),
      configureReplica: async (input) => {
        calls.push(`configure ${input.workspaceId} ${input.e2eeWitness.endpoint}`);
        for (const report of script.progress ?? []) for (const listener of listeners) listener(report);
        return answer();
      },
      configureToken: async (input) => {
        calls.push(`configure token ${input.databaseId} ${input.token} ${input.workspaceId} ${input.e2eeWitness.endpoint}`);
        return answer();
      },
      suspend: suspended("suspend"),
      suspendForSignOut: suspended("suspend for sign-out"),
      suspendAfterAuthLoss: suspended("suspend after auth loss"),
    },
  };
  return { env, calls, timers, listeners, announced };
}

// The record names the relay's own address; the witness is reached where the user reaches the relay.
const CONFIGURE = `configure ${ACCOUNT} http://127.0.0.1:8787/witness/${ACCOUNT}`;
// A relay serving its change records (mode "token"), as it names itself in the record.
const TOKEN_RECORD = { ...RECORD, mode: "token", databaseId: `http://0.0.0.0:8787/db/${ACCOUNT}`, token: "tok" };
const CONFIGURE_TOKEN = `configure token http://127.0.0.1:8787/db/${ACCOUNT} tok ${ACCOUNT} http://127.0.0.1:8787/witness/${ACCOUNT}`;

describe("the sync set-up", () => {
  it.each([
    { name: "no relay or token", script: { connection: false }, state: { kind: "no_relay" }, calls: [] },
    {
      name: "a wrong token",
      script: { record: new RelayError("The relay did not accept this account token.", 401) },
      state: { kind: "failed", message: "The relay did not accept this account token." },
      calls: ["GET /sync/config"],
    },
    // The account's server is the source instead: its witness is used where it names it.
    { name: "the account as source, signed out", script: { source: "account", connection: false }, state: { kind: "signed_out" }, calls: [] },
    {
      name: "the account's record",
      script: { source: "account" },
      state: { kind: "configured" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `share ${ACCOUNT.toUpperCase()}`, `bind ${ACCOUNT}`, `configure ${ACCOUNT} ${WITNESS.endpoint}`],
    },
    {
      // A key put gives this account a new grant: the record is read again before the configuration.
      name: "the account's record after a workspace key was put",
      script: { source: "account", keysPut: true },
      state: { kind: "configured" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `share ${ACCOUNT.toUpperCase()}`, "GET /sync/config", `bind ${ACCOUNT}`, `configure ${ACCOUNT} ${WITNESS.endpoint}`],
    },
    {
      name: "the account's server giving another account's record",
      script: { source: "account", user: LIBRARY },
      state: { kind: "failed", message: expect.stringContaining("another account") },
      calls: ["GET /sync/config"],
    },
    { name: "the account's authorisation lost", script: { source: "account", record: new AuthLostError() }, state: { kind: "auth_lost" }, calls: ["GET /sync/config"] },
    // Mode "token": the database id's path and the witness's, both on the address entered here.
    { name: "a record in token mode", script: { record: TOKEN_RECORD }, state: { kind: "configured", keyId: "kid" }, calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE_TOKEN] },
    // The user's relay through the back end: its token cut out of the record, which the back end adds again.
    {
      name: "a record in token mode with the relay's tokens cut out",
      script: { record: { ...TOKEN_RECORD, token: "", e2eeWitness: { ...WITNESS, accessToken: "" } } },
      state: { kind: "configured", keyId: "kid" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, `configure token http://127.0.0.1:8787/db/${ACCOUNT}  ${ACCOUNT} http://127.0.0.1:8787/witness/${ACCOUNT}`],
    },
    {
      name: "the account's record in token mode",
      script: { source: "account", record: { ...TOKEN_RECORD, databaseId: "rezavoviv://db.example/acct" } },
      state: { kind: "configured" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `share ${ACCOUNT.toUpperCase()}`, `bind ${ACCOUNT}`, `configure token rezavoviv://db.example/acct tok ${ACCOUNT} ${WITNESS.endpoint}`],
    },
    {
      name: "a token-mode configuration answering account_mismatch",
      script: { record: TOKEN_RECORD, configure: [{ answer: "account_mismatch" }] },
      state: { kind: "mismatch" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE_TOKEN],
    },
    {
      name: "a token-mode configuration refused",
      script: { record: TOKEN_RECORD, configure: [{ refuse: "E2EE witness request failed: http connect failed: Connection refused" }] },
      state: { kind: "failed", message: expect.stringMatching(/^The sync server could not be reached \(Connection refused\)/) },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE_TOKEN],
    },
    {
      name: "a token-mode record whose database id is no address",
      script: { record: { ...TOKEN_RECORD, databaseId: "db/1" } },
      state: { kind: "failed", message: expect.stringContaining("`databaseId` is no http(s) address") },
      calls: ["GET /sync/config"],
    },
    {
      name: "a token-mode record with a blank token",
      script: { record: { ...TOKEN_RECORD, token: " " } },
      state: { kind: "failed", message: expect.stringContaining("`token` is missing") },
      calls: ["GET /sync/config"],
    },
    { name: "a record in a mode this version does not run", script: { record: { ...RECORD, mode: "direct", e2eeWitness: null } }, state: { kind: "unsupported_mode" }, calls: ["GET /sync/config"] },
    {
      name: "a record of the wrong shape",
      script: { record: { ...RECORD, workspaceId: 7 } },
      state: { kind: "failed", message: expect.stringContaining("`workspaceId` is not text") },
      calls: ["GET /sync/config"],
    },
    {
      name: "a witness endpoint that is no address",
      script: { record: { ...RECORD, e2eeWitness: { ...WITNESS, endpoint: "javascript:alert(1)" } } },
      state: { kind: "failed", message: expect.stringContaining("`endpoint` is no http(s) address") },
      calls: ["GET /sync/config"],
    },
    { name: "no recovery key here", script: { configured: false }, state: { kind: "needs_key" }, calls: ["GET /sync/config", `status ${ACCOUNT}`] },
    { name: "the key but sync switched off", script: { enabled: false }, state: { kind: "off", keyId: "kid" }, calls: ["GET /sync/config", `status ${ACCOUNT}`] },
    { name: "the key and sync on", script: {}, state: { kind: "configured", keyId: "kid" }, calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE] },
    { name: "a binding refused", script: { bind: [false] }, state: { kind: "mismatch" }, calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`] },
    {
      name: "a configuration answering account_mismatch",
      script: { configure: [{ answer: "account_mismatch" }] },
      state: { kind: "mismatch" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE],
    },
    {
      name: "a configuration cancelled once",
      script: { configure: [{ refuse: "rezavoviv_configuration_cancelled" }, { answer: "configured" }] },
      state: { kind: "configured" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE, `bind ${ACCOUNT}`, CONFIGURE],
    },
    {
      name: "a configuration cancelled twice",
      script: { configure: [{ refuse: "rezavoviv_configuration_cancelled" }] },
      state: { kind: "failed", message: expect.stringContaining("interrupted") },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE, `bind ${ACCOUNT}`, CONFIGURE],
    },
    {
      name: "an empty library as the first computer of the account",
      script: { configure: [{ refuse: "E2EE freshness witness must be initialized from an existing trusted device" }] },
      state: { kind: "failed", message: expect.stringContaining("Make a session here first") },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE],
    },
    {
      name: "another refusal",
      script: { configure: [{ refuse: "E2EE witness endpoint is invalid" }] },
      state: { kind: "failed", message: "E2EE witness endpoint is invalid" },
      calls: ["GET /sync/config", `status ${ACCOUNT}`, `bind ${ACCOUNT}`, CONFIGURE],
    },
  ])("with $name", async ({ script, state, calls: expected }) => {
    const { env, calls } = environment(script as Script);
    const setup = new SyncSetup(env);
    await expect(setup.check()).resolves.toMatchObject(state);
    expect(calls).toEqual(expected);
  });

  it("tries a deferred configuration again after 30 s once the activity has ended, and a new check replaces the waiting retry", async () => {
    let endActivity!: () => void;
    const activity = new Promise<void>((resolve) => (endActivity = resolve));
    const { env, calls, timers } = environment({ configure: [{ refuse: "rezavoviv_activity_deferred" }, { answer: "configured" }], activity });
    const setup = new SyncSetup(env);
    const seen: string[] = [];
    setup.subscribe((state) => seen.push(state.kind));
    await setup.check();
    expect(setup.state.kind).toBe("waiting");
    expect(timers.map((timer) => timer.ms)).toEqual([DEFERRED_RETRY_MS]);
    timers[0]!.run();
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The capture still runs at 30 s: nothing is tried until it ends.
    expect(setup.state.kind).toBe("waiting");
    expect(calls.filter((call) => call === CONFIGURE)).toHaveLength(1);
    endActivity();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(setup.state.kind).toBe("configured");
    expect(calls.filter((call) => call === CONFIGURE)).toHaveLength(2);
    expect(seen).toEqual(["checking", "configuring", "waiting", "configuring", "configured"]);

    const again = environment({ configure: [{ refuse: "rezavoviv_activity_deferred" }] });
    const waiting = new SyncSetup(again.env);
    await waiting.check();
    await waiting.check();
    // One retry waits at a time: the first check's was cancelled by the second.
    expect(again.timers.map((timer) => timer.cancelled)).toEqual([true, false]);

    // Sync switched off while the retry waited: it stays off.
    const script: Script = { configure: [{ refuse: "rezavoviv_activity_deferred" }, { answer: "configured" }] };
    const off = environment(script);
    const switched = new SyncSetup(off.env);
    await switched.check();
    script.enabled = false;
    off.timers[0]!.run();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(switched.state.kind).toBe("off");
    expect(off.calls.filter((call) => call === CONFIGURE)).toHaveLength(1);
  });

  it("keeps the configuration's last progress report in its state while it runs, and stops listening after", async () => {
    const reports: ReplicaConfigurationProgress[] = [
      { phase: "sealing", rowsClaimed: 40, rowsSealed: 10, recordsSealed: 90, witnessRecordsPublished: 0, witnessRecordsToPublish: 0, hydrationPages: 0 },
      { phase: "hydrating", rowsClaimed: 40, rowsSealed: 40, recordsSealed: 360, witnessRecordsPublished: 360, witnessRecordsToPublish: 360, hydrationPages: 3 },
    ];
    let release!: (answer: "configured") => void;
    const { env, listeners } = environment({ progress: reports });
    const answered = env.commands.configureReplica;
    env.commands.configureReplica = async (input) => {
      await answered(input);
      return new Promise((resolve) => (release = resolve));
    };
    const setup = new SyncSetup(env);
    const checking = setup.check();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(setup.state).toMatchObject({ kind: "configuring", progress: reports[1] });
    // A page that subscribes now (shown again) reads the same report from the state.
    let shown: unknown = null;
    setup.subscribe((state) => (shown = state));
    expect(setup.state).toMatchObject({ progress: { phase: "hydrating", hydrationPages: 3 } });
    release("configured");
    await checking;
    expect(setup.state.kind).toBe("configured");
    expect(shown).toMatchObject({ kind: "configured" });
    expect(listeners.size).toBe(0);
  });

  it("connects the library with the binding's workspace and configures again, or stays off on Not now", async () => {
    const { env, calls } = environment({ bind: [false, true] });
    const setup = new SyncSetup(env);
    await setup.check();
    expect(setup.state.kind).toBe("mismatch");
    await setup.connectLibrary();
    expect(setup.state.kind).toBe("configured");
    expect(calls.slice(3)).toEqual([`connect ${ACCOUNT} ${LIBRARY}`, `bind ${ACCOUNT}`, CONFIGURE]);

    const declined = environment({ bind: [false] });
    const later = new SyncSetup(declined.env);
    await later.check();
    later.notNow();
    expect(later.state.kind).toBe("declined");
    expect(declined.calls.some((call) => call.startsWith("connect") || call.startsWith("configure"))).toBe(false);
  });

  it("stops sync at once when switched off, also while the configuration runs, and keeps the state when the stop fails", async () => {
    const { env, calls } = environment({});
    const setup = new SyncSetup(env);
    await setup.check();
    await setup.switchOff();
    expect(setup.state).toMatchObject({ kind: "off", keyId: "kid" });
    expect(calls.at(-1)).toBe("suspend");

    // The suspension cancels the configuration in flight: it is not tried again, and sync stays off.
    const running = environment({});
    let cancel!: () => void;
    running.env.commands.configureReplica = () => new Promise((_resolve, reject) => (cancel = () => reject("rezavoviv_configuration_cancelled")));
    const starting = new SyncSetup(running.env);
    const checking = starting.check();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(starting.state.kind).toBe("configuring");
    await starting.switchOff();
    cancel();
    await checking;
    expect(starting.state.kind).toBe("off");
    expect(running.calls.filter((call) => call.startsWith("bind"))).toHaveLength(1);

    const refused = environment({ suspendRefuses: "rezavoviv local status is busy; try again" });
    const busy = new SyncSetup(refused.env);
    await busy.check();
    await expect(busy.switchOff()).rejects.toThrow("rezavoviv local status is busy");
    expect(busy.state.kind).toBe("configured");

    // Nothing runs to stop before the set-up configured anything.
    const idle = environment({ enabled: false });
    const off = new SyncSetup(idle.env);
    await off.check();
    await off.switchOff();
    expect(idle.calls).not.toContain("suspend");
  });

  it("suspends sync for a sign-out and once for a lost sign-in, giving way to the sign-in prompt", async () => {
    const { env, calls } = environment({ source: "account" });
    const setup = new SyncSetup(env);
    await setup.check();
    await setup.signingOut();
    expect(setup.state.kind).toBe("signed_out");
    expect(calls.at(-1)).toBe("suspend for sign-out");

    const lost = environment({ source: "account" });
    const again = new SyncSetup(lost.env);
    await again.check();
    // The server's 401s come from several requests at once (set-up, approvals): one suspension.
    await Promise.all([again.authLost(), again.authLost()]);
    expect(again.state.kind).toBe("auth_lost");
    expect(lost.calls.filter((call) => call === "suspend after auth loss")).toHaveLength(1);
  });

  it("reports a configuration the user asked for to be announced, never the one at the window's start", async () => {
    const { env, announced } = environment({});
    const setup = new SyncSetup(env);
    await setup.check({ atLaunch: true });
    expect(announced).toEqual([]);
    await setup.check();
    expect(announced).toEqual([1000]);
    // "Connect this library" is the user's too.
    const mismatch = environment({ bind: [false, true] });
    const connecting = new SyncSetup(mismatch.env);
    await connecting.check({ atLaunch: true });
    await connecting.connectLibrary();
    expect(mismatch.announced).toEqual([1000]);
  });
});
