// A private PulseAudio server for an end-to-end test (as root too): module-native-protocol-unix, a null
// sink "speakers" as the default, module-suspend-on-idle; `env` points a started executable at it.
// `addMicrophone` adds a source "mic" remapped from the speakers' monitor, so that what `speak` plays
// there is recorded. A missing pulseaudio, pactl, paplay or espeak-ng fails the test.

import { execFile, spawn } from "node:child_process";
import { chmod, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const START_LIMIT_MS = 20_000;

export async function startPulse() {
  const dir = await mkdtemp(join(tmpdir(), "brevanto-e2e-pulse-"));
  await chmod(dir, 0o700);
  const script = join(dir, "server.pa");
  await writeFile(
    script,
    [
      "load-module module-native-protocol-unix",
      "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
      "load-module module-suspend-on-idle",
      "set-default-sink speakers",
      "",
    ].join("\n"),
  );
  const socket = join(dir, "pulse", "native");
  const env = {
    XDG_RUNTIME_DIR: dir,
    PULSE_SERVER: `unix:${socket}`,
    PULSE_RUNTIME_PATH: join(dir, "pulse"),
    PULSE_STATE_PATH: join(dir, "state"),
    PULSE_COOKIE: join(dir, "cookie"),
  };
  const server = spawn("pulseaudio", ["--daemonize=no", "--exit-idle-time=-1", "-n", "-F", script], {
    env: { ...process.env, ...env },
    stdio: "ignore",
  });
  const failed = new Promise((_, reject) => server.once("error", reject));
  failed.catch(() => {});
  const pactl = async (...args) =>
    (await run("pactl", [`--server=unix:${socket}`, ...args], { env: { ...process.env, ...env } })).stdout;

  const deadline = Date.now() + START_LIMIT_MS;
  for (;;) {
    try {
      await Promise.race([pactl("info"), failed]);
      break;
    } catch (error) {
      if (error.code === "ENOENT" || Date.now() > deadline || server.exitCode !== null) {
        server.kill("SIGTERM");
        await rm(dir, { recursive: true, force: true });
        throw new Error(`private PulseAudio server did not start: ${error.message}`);
      }
      await new Promise((done) => setTimeout(done, 50));
    }
  }

  const loadModule = async (...args) => Number((await pactl("load-module", ...args)).trim());
  let spoken = 0;
  return {
    env,
    pactl,
    loadModule,
    /** The source "mic" ("Microphone"), made the default; monitors are not listed as microphones. */
    addMicrophone: async () => {
      await loadModule("module-remap-source", "master=speakers.monitor", "source_name=mic",
        "source_properties=device.description=Microphone");
      await pactl("set-default-source", "mic");
    },
    /** Speaks `text` with espeak-ng on the speakers; resolves once it has played. */
    speak: async (text) => {
      const wav = join(dir, `speech-${++spoken}.wav`);
      await run("espeak-ng", ["-w", wav, text]);
      await run("paplay", [`--server=unix:${socket}`, "--device=speakers", wav], { env: { ...process.env, ...env } });
    },
    stop: async () => {
      if (server.exitCode === null) {
        const exited = new Promise((done) => server.once("exit", done));
        server.kill("SIGTERM");
        await exited;
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}
