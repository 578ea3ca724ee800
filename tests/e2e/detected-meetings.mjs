// What the detected-meeting suites share: the GTK meeting window (tools/meeting_window.cpp, named by
// MEETING_WINDOW) copied as "zoom" with a call's controls and a chat, and a home whose settings.json
// detects after 1 second, keeps the meeting chat, records the private server's "Microphone" with live
// transcription at the fake provider, and shows no floating bar.

import { spawn } from "node:child_process";
import { copyFile, mkdir, writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const meetingWindow = process.env.MEETING_WINDOW ?? join(repo, "build/libs/accessibility/e2e_meeting_window");

/** The `prepareHome` of startBrevanto for detected meetings against `provider` (fake-provider.mjs). */
export function detectionHome(provider) {
  return async (home) => {
    await mkdir(join(home, "data", "brevanto"), { recursive: true });
    await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({
      notification: { mic_active_threshold: 1 },
      general: { capture_meeting_chat: true, microphone_device: "Microphone", floating_bar_enabled: false },
      ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } },
    }));
  };
}

/** Copies the meeting window into `tools` as "zoom". */
export const installZoom = (tools) => copyFile(meetingWindow, join(tools, "zoom"));

/** Starts the "zoom" of `tools` in a call, holding the microphone "mic", its chat holding `messages`
 * ("Sender, time, text"); `stdinLabels` lets later messages come on its standard input. */
export function startZoom(tools, env, messages, { stdinLabels = false } = {}) {
  const args = ["--title", "Zoom Meeting", "--button", "Leave", "--panel", "Meeting chat"];
  for (const message of messages) args.push("--label", message);
  args.push("--entry", "Message everyone", "--record", "mic");
  if (stdinLabels) args.push("--stdin-labels", "1");
  return spawn(join(tools, "zoom"), args, { env, stdio: [stdinLabels ? "pipe" : "ignore", "ignore", "ignore"] });
}
