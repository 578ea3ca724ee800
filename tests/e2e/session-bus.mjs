// A private D-Bus session bus (dbus-daemon on a socket in a temporary folder) with the fake MPRIS
// player of tools/fake_mpris.cpp on it (FAKE_MPRIS names the executable; CTest sets it), or the fake
// notification server of tools/fake_notifications.cpp (FAKE_NOTIFICATIONS). `env` points
// a started executable at the bus; `calls` are the player's calls so far ("Pause", "Play"). The bus
// starts no services of the system (no keyring, say): only what a test puts there answers.

import { spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const fakePlayer = process.env.FAKE_MPRIS ?? join(repo, "build/tests/e2e/e2e_fake_mpris");
const fakeNotifications = process.env.FAKE_NOTIFICATIONS ?? join(repo, "build/tests/e2e/e2e_fake_notifications");
const fakeTrayHost = process.env.FAKE_TRAY_HOST ?? join(repo, "build/tests/e2e/e2e_fake_tray_host");
const fakeLockedKeyring = process.env.FAKE_LOCKED_KEYRING ?? join(repo, "build/plugins/store2/store2_fake_locked_keyring");
const fakePolkit = process.env.FAKE_POLKIT ?? join(repo, "build/tests/e2e/e2e_fake_polkit");

/** Resolves with the first line of `child`'s output that `match` accepts. */
function firstLine(child, match, what) {
  return new Promise((done, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => match(line) && done(line));
    child.once("exit", (code) => reject(new Error(`${what} exited (code ${code}) before it was ready`)));
  });
}

/** A private dbus-daemon: its address as `env`, and `stop`. */
async function startSessionBus() {
  const dir = await mkdtemp(join(tmpdir(), "brevanto-e2e-bus-"));
  const config = join(dir, "bus.conf");
  await writeFile(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${join(dir, "bus")}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
`,
  );
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--nopidfile", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = (await firstLine(daemon, (line) => line.startsWith("unix:"), "dbus-daemon")).trim();
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const stop = async () => {
    daemon.kill("SIGTERM");
    await rm(dir, { recursive: true, force: true });
  };
  return { env, stop };
}

export async function startSessionBusWithPlayer() {
  const bus = await startSessionBus();
  const player = spawn(fakePlayer, [], { env: { ...process.env, ...bus.env }, stdio: ["ignore", "pipe", "inherit"] });
  const calls = [];
  await firstLine(player, (line) => line === "ready", "the fake player");
  createInterface({ input: player.stdout }).on("line", (line) => calls.push(line));
  const stop = async () => {
    player.kill("SIGTERM");
    await bus.stop();
  };
  return { env: bus.env, calls, stop };
}

/** A private bus with the fake notification server of tools/fake_notifications.cpp (FAKE_NOTIFICATIONS
 * names it): `calls` are its Notify and CloseNotification calls as parsed lines; `action(id, key)` and
 * `closed(id, reason)` emit the server's signals; `markup` makes it a server that reads markup;
 * `accessibility` launches the accessibility bus on the same bus. */
export async function startSessionBusWithNotifications({ markup = false, accessibility = false } = {}) {
  const bus = await startSessionBus();
  const stopLauncher = accessibility ? await launchAccessibility(bus) : () => undefined;
  const server = spawn(fakeNotifications, markup ? ["--markup"] : [], { env: { ...process.env, ...bus.env }, stdio: ["pipe", "pipe", "inherit"] });
  const calls = [];
  await firstLine(server, (line) => line === "ready", "the fake notification server");
  createInterface({ input: server.stdout }).on("line", (line) => line.startsWith("{") && calls.push(JSON.parse(line)));
  const stop = async () => {
    server.kill("SIGTERM");
    stopLauncher();
    await bus.stop();
  };
  return {
    env: bus.env,
    calls,
    action: (id, key) => server.stdin.write(`action ${id} ${key}\n`),
    closed: (id, reason) => server.stdin.write(`closed ${id} ${reason}\n`),
    stop,
  };
}

/** A private bus with or without the tray host of tools/fake_tray_host.cpp (FAKE_TRAY_HOST names it):
 * `ask(request)` sends "label", "layout" or "click <label>" and resolves with the parsed answer. */
export async function startSessionBusWithTrayHost({ host = true } = {}) {
  const bus = await startSessionBus();
  if (!host) return { env: bus.env, stop: bus.stop };
  const server = spawn(fakeTrayHost, [], { env: { ...process.env, ...bus.env }, stdio: ["pipe", "pipe", "inherit"] });
  await firstLine(server, (line) => line === "ready", "the fake tray host");
  const waiting = [];
  createInterface({ input: server.stdout }).on("line", (line) => line.startsWith("{") && waiting.shift()?.(JSON.parse(line)));
  const ask = (request) =>
    new Promise((done) => {
      waiting.push(done);
      server.stdin.write(`${request}\n`);
    });
  const stop = async () => {
    server.kill("SIGTERM");
    await bus.stop();
  };
  return { env: bus.env, ask, stop };
}

/** Resolves once `name` has an owner on the bus of `env`; rejects when `child` exits first or 10 s pass. */
async function nameOwned(env, name, child, what) {
  const owned = () =>
    new Promise((done) => {
      const probe = spawn("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", `string:${name}`], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] });
      let out = "";
      probe.stdout.on("data", (chunk) => (out += chunk));
      probe.once("exit", () => done(out.includes("boolean true")));
    });
  const deadline = Date.now() + 10_000;
  while (!(await owned())) {
    if (Date.now() > deadline || child.exitCode !== null) throw new Error(`${what} did not take ${name}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

/** Launches at-spi2-core's accessibility bus on `bus` (at-spi-bus-launcher --launch-immediately),
 * resolving once it owns org.a11y.Bus; gives the function that stops the launcher. On failure the
 * launcher is stopped and `bus` is stopped too. */
async function launchAccessibility(bus) {
  const launcher = spawn("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"], {
    env: { ...process.env, ...bus.env },
    stdio: "ignore",
  });
  try {
    await nameOwned(bus.env, "org.a11y.Bus", launcher, "at-spi-bus-launcher");
  } catch (error) {
    launcher.kill("SIGTERM");
    await bus.stop();
    throw error;
  }
  return () => launcher.kill("SIGTERM");
}

/** A private bus with at-spi2-core's accessibility bus launched on it: applications and the executable
 * started with `env` expose and read accessibility trees there, never on the desktop's own bus. */
export async function startSessionBusWithAccessibility() {
  const bus = await startSessionBus();
  const stopLauncher = await launchAccessibility(bus);
  const stop = async () => {
    stopLauncher();
    await bus.stop();
  };
  return { env: bus.env, stop };
}

/** A private bus with gnome-keyring's Secret Service alone (`--components=secrets`), its keyrings and
 * control socket in a temporary folder: no login keyring exists, and the prompt for a new one has no
 * prompter on this bus to show it, so it ends cancelled. Ready once it owns org.freedesktop.secrets. */
export async function startSessionBusWithGnomeKeyring() {
  const bus = await startSessionBus();
  const dir = await mkdtemp(join(tmpdir(), "brevanto-e2e-keyring-"));
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--components=secrets"], {
    env: { ...process.env, ...bus.env, HOME: dir, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: dir, DISPLAY: "", WAYLAND_DISPLAY: "" },
    stdio: "ignore",
  });
  const stop = async () => {
    daemon.kill("SIGTERM");
    await bus.stop();
    await rm(dir, { recursive: true, force: true });
  };
  try {
    await nameOwned(bus.env, "org.freedesktop.secrets", daemon, "gnome-keyring-daemon");
  } catch (error) {
    await stop();
    throw error;
  }
  return { env: bus.env, stop };
}

/** A private bus with the Secret Service of plugins/store2/tests/fake_locked_keyring.cpp
 * (FAKE_LOCKED_KEYRING names it), whose keyring stays locked: "dismissed" cancels every unlock prompt,
 * "missing" has no login collection, "held" keeps each prompt open as the desktop's dialog does until
 * `dismiss()` (then it cancels the prompts open and every later one); `heldPrompts()` counts the
 * prompts it held. */
export async function startSessionBusWithLockedKeyring(mode = "dismissed") {
  const bus = await startSessionBus();
  const server = spawn(fakeLockedKeyring, [mode], { env: { ...process.env, ...bus.env }, stdio: ["pipe", "pipe", "inherit"] });
  await firstLine(server, (line) => line === "ready", "the fake keyring");
  let held = 0;
  createInterface({ input: server.stdout }).on("line", (line) => line === "held" && held++);
  const dismiss = async () => {
    const done = firstLine(server, (line) => line === "dismissed", "the fake keyring");
    server.stdin.write("dismiss\n");
    await done;
  };
  const stop = async () => {
    server.kill("SIGTERM");
    await bus.stop();
  };
  return { env: bus.env, heldPrompts: () => held, dismiss, stop };
}

/** A private bus standing in for the system bus, with the polkit authority of tools/fake_polkit.cpp
 * (FAKE_POLKIT names it): `env` sets DBUS_SYSTEM_BUS_ADDRESS; `checks` are the reasons it was asked
 * with, in order; `answer("allow" | "deny" | "dismiss")` decides the checks that follow (refused at
 * first) and resolves once it holds. */
export async function startSystemBusWithPolkit() {
  const bus = await startSessionBus();
  const env = { DBUS_SYSTEM_BUS_ADDRESS: bus.env.DBUS_SESSION_BUS_ADDRESS };
  const server = spawn(fakePolkit, [], { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "inherit"] });
  await firstLine(server, (line) => line === "ready", "the fake polkit authority");
  const checks = [];
  const acknowledged = [];
  createInterface({ input: server.stdout }).on("line", (line) => {
    if (!line.startsWith("{")) return;
    const message = JSON.parse(line);
    if ("check" in message) checks.push(message.check);
    else acknowledged.shift()?.();
  });
  const answer = (mode) =>
    new Promise((done) => {
      acknowledged.push(done);
      server.stdin.write(`${mode}\n`);
    });
  const stop = async () => {
    server.kill("SIGTERM");
    await bus.stop();
  };
  return { env, checks, answer, stop };
}
