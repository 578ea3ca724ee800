// A private PulseAudio server for an end-to-end test (as root too): module-native-protocol-unix, a null
// sink "speakers" as the default, module-suspend-on-idle; `env` points a started executable at it.
// `addMicrophone` adds a source "mic" remapped from the speakers' monitor, so that what `speak` plays
// there is recorded. A missing pulseaudio, pactl, paplay or espeak-ng fails the test.

import { execFile, spawn } from "node:child_process";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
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
    /**
     * Speaks `text` with espeak-ng (and its `espeak` options, e.g. ["-g", "40"] for 400 ms between
     * words) on the speakers; resolves to the recording it played, once it has played. `trimEnd` cuts
     * the recording 20 ms after its last sound, so that the speech ends as the playback does.
     */
    speak: async (text, { espeak = [], trimEnd = false } = {}) => {
      const wav = join(dir, `speech-${++spoken}.wav`);
      await run("espeak-ng", [...espeak, "-w", wav, text]);
      if (trimEnd) await trimTrailingSilence(wav);
      await run("paplay", [`--server=unix:${socket}`, "--device=speakers", wav], { env: { ...process.env, ...env } });
      return wav;
    },
    stop: async () => {
      if (server.exitCode === null && server.signalCode === null) {
        const exited = new Promise((done) => server.once("exit", done));
        server.kill("SIGTERM");
        await exited;
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** The sample rate and the 16-bit samples of a mono PCM WAV file (as espeak-ng writes them). */
export async function readWav(file) {
  const bytes = await readFile(file);
  let rate = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString("ascii", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") rate = bytes.readUInt32LE(at + 12);
    if (id === "data") {
      const data = bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + size));
      const samples = new Int16Array(data.length >> 1);
      for (let i = 0; i < samples.length; ++i) samples[i] = data.readInt16LE(2 * i);
      return { rate, samples, dataAt: at + 8 };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// Cuts a mono 16-bit WAV file 20 ms after its last sample above 1/20 of full scale.
async function trimTrailingSilence(file) {
  const { rate, samples, dataAt } = await readWav(file);
  let last = samples.length - 1;
  while (last > 0 && Math.abs(samples[last]) <= 1638) --last;
  const keep = Math.min(samples.length, last + 1 + Math.round(rate / 50));
  const bytes = await readFile(file);
  const out = Buffer.from(bytes.subarray(0, dataAt + 2 * keep));
  out.writeUInt32LE(out.length - 8, 4);
  out.writeUInt32LE(2 * keep, dataAt - 4);
  await writeFile(file, out);
}
