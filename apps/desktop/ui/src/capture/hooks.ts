// The user's hooks around listening (the `hooks` member of settings.json, run by the back end): the
// capture controller awaits `beforeListeningStarted` before it starts a capture and fires
// `afterListeningStopped` after a stop without waiting. Failures are ignored: the capture goes on.
// An app-store build runs none, and so does a build that cannot say it is not one.

import { appCommands, hooksCommands, settingsCommands, type HookEvent } from "../bindings";

/** Reported as `app_dalmeric`: the app's identifier (no command reports it here, so the fixed default). */
export const APP_IDENTIFIER = "ai.theosme.brevanto.stable";

export interface HookBridge {
  isAppStoreBuild(): Promise<boolean>;
  vaultBase(): Promise<string>;
  runEventHooks(event: HookEvent): Promise<unknown>;
  /** The first application using the microphone, or null (null while meeting detection is absent). */
  appMeeting(): Promise<string | null>;
}

export interface ListeningHooks {
  /** Resolves once the hooks have run (or could not); never rejects. */
  beforeListeningStarted(sessionId: string): Promise<void>;
  afterListeningStopped(sessionId: string): void;
}

export const bridgeHooks: HookBridge = {
  isAppStoreBuild: appCommands.isAppStoreBuild,
  vaultBase: settingsCommands.vaultBase,
  runEventHooks: hooksCommands.runEventHooks,
  appMeeting: async () => null,
};

export function listeningHooks(bridge: HookBridge = bridgeHooks): ListeningHooks {
  // Asked once, at the first use; a failed answer counts as an app-store build.
  let enabled: Promise<boolean> | null = null;
  const hooksEnabled = () => (enabled ??= bridge.isAppStoreBuild().then((store) => store !== true, () => false));
  const resourceDir = async (sessionId: string) => `${(await bridge.vaultBase()).replace(/\/+$/, "")}/sessions/${sessionId}`;

  return {
    async beforeListeningStarted(sessionId) {
      try {
        if (!(await hooksEnabled())) return;
        const [resource_dir, app_meeting] = await Promise.all([resourceDir(sessionId), bridge.appMeeting().catch(() => null)]);
        await bridge.runEventHooks({ beforeListeningStarted: { args: { resource_dir, app_dalmeric: APP_IDENTIFIER, app_meeting } } });
      } catch {
        // The hooks' failure is no reason to keep the user from recording.
      }
    },
    afterListeningStopped(sessionId) {
      void (async () => {
        if (!(await hooksEnabled())) return;
        const resource_dir = await resourceDir(sessionId);
        await bridge.runEventHooks({ afterListeningStopped: { args: { resource_dir, app_dalmeric: APP_IDENTIFIER, app_meeting: null } } });
      })().catch(() => undefined);
    },
  };
}
