// Generated from the host's command and event descriptors. Do not edit by hand.
import { invoke } from "./bridge";

export type EmbeddedCliState = "installed" | "missing" | "conflict" | "unsupported" | "resource_missing";

export type EmbeddedCliStatus = {
  supported: boolean;
  commandName: string;
  installPath: string;
  state: EmbeddedCliState;
  details: string | null;
};

export type SkillAgent = "claude_code" | "codex" | "cursor" | "opencode";

export type SkillAgentStatus = {
  agent: SkillAgent;
  displayName: string;
  detected: boolean;
  installed: boolean;
  skillPath: string;
};

/** A console level. */
export type Level = "TRACE" | "DEBUG" | "INFO" | "WARN" | "ERROR";

/** The device and build, for diagnostics. */
export type DeviceInfo = {
  platform: string;
  arch: string;
  totalMemoryBytes: number;
  osVersion: string;
  appVersion: string;
  buildHash?: string;
  locale?: string;
};

export type DeviceId = string;

export type AudioDirection = "Input" | "Output";

/**  Transport type for audio devices.

 Used to determine device type and priority. */
export type TransportType = "BuiltIn" | "Usb" | "Bluetooth" | "Hdmi" | "Pci" | "Virtual" | "Unknown";

export type AudioDevice = {
  id: DeviceId;
  name: string;
  direction: AudioDirection;
  transport_type: TransportType;
  is_default: boolean;
  volume?: number | null;
  is_muted?: boolean | null;
};

export const appCommands = {
  getOnboardingNeeded: (): Promise<boolean> => invoke<boolean>("get_onboarding_needed", {}),
  setOnboardingNeeded: (v: boolean): Promise<null> => invoke<null>("set_onboarding_needed", { v }),
  getDismissedToasts: (): Promise<string[]> => invoke<string[]>("get_dismissed_toasts", {}),
  setDismissedToasts: (v: string[]): Promise<null> => invoke<null>("set_dismissed_toasts", { v }),
  getEnv: (key: string): Promise<string> => invoke<string>("get_env", { key }),
  showDevtool: (): Promise<boolean> => invoke<boolean>("show_devtool", {}),
  isAppStoreBuild: (): Promise<boolean> => invoke<boolean>("is_app_store_build", {}),
  requestLocalDatabaseReset: (): Promise<null> => invoke<null>("request_local_database_reset", {}),
  completeAppExit: (): Promise<null> => invoke<null>("complete_app_exit", {}),
  getTinybaseValues: (): Promise<string | null> => invoke<string | null>("get_tinybase_values", {}),
  getPinnedTabs: (): Promise<string | null> => invoke<string | null>("get_pinned_tabs", {}),
  setPinnedTabs: (v: string): Promise<null> => invoke<null>("set_pinned_tabs", { v }),
  getRecentlyOpenedSessions: (): Promise<string | null> => invoke<string | null>("get_recently_opened_sessions", {}),
  setRecentlyOpenedSessions: (v: string): Promise<null> => invoke<null>("set_recently_opened_sessions", { v }),
  isCrashReportingEnabled: (): Promise<boolean> => invoke<boolean>("is_crash_reporting_enabled", {}),
  setCrashReportingEnabled: (enabled: boolean): Promise<null> => invoke<null>("set_crash_reporting_enabled", { enabled }),
  checkEmbeddedCli: (): Promise<EmbeddedCliStatus> => invoke<EmbeddedCliStatus>("check_embedded_cli", {}),
  installEmbeddedCli: (): Promise<EmbeddedCliStatus> => invoke<EmbeddedCliStatus>("install_embedded_cli", {}),
  listSkillAgents: (): Promise<SkillAgentStatus[]> => invoke<SkillAgentStatus[]>("list_skill_agents", {}),
  installAgentSkill: (agent: SkillAgent): Promise<SkillAgentStatus> => invoke<SkillAgentStatus>("install_agent_skill", { agent }),
};

export const tracingCommands = {
  /** Logs one console call of the web view (its level and number of arguments). */
  doLog: (level: Level, data: unknown[]): Promise<null> => invoke<null>("plugin:tracing|do_log", { level, data }),
  /** The folder of the log files, created when missing. */
  logsDir: (): Promise<string> => invoke<string>("plugin:tracing|logs_dir", {}),
  /** The newest 300 lines of the logs, oldest first; null when there are none. */
  logContent: (): Promise<string | null> => invoke<string | null>("plugin:tracing|log_content", {}),
};

export const deepLinkCommands = {
  getCurrent: (): Promise<string[] | null> => invoke<string[] | null>("plugin:deep-link|get_current", {}),
};

export const osCommands = {
  platform: (): Promise<string> => invoke<string>("plugin:os|platform", {}),
  family: (): Promise<string> => invoke<string>("plugin:os|family", {}),
  arch: (): Promise<string> => invoke<string>("plugin:os|arch", {}),
  version: (): Promise<string> => invoke<string>("plugin:os|version", {}),
  hostname: (): Promise<string> => invoke<string>("plugin:os|hostname", {}),
  locale: (): Promise<string | null> => invoke<string | null>("plugin:os|locale", {}),
};

export const processCommands = {
  exit: (code: number): Promise<null> => invoke<null>("plugin:process|exit", { code }),
  restart: (): Promise<null> => invoke<null>("plugin:process|restart", {}),
};

export const miscCommands = {
  /** Platform, architecture, memory, operating system, versions and the caller's locale. */
  getDeviceInfo: (locale: string | null): Promise<DeviceInfo> => invoke<DeviceInfo>("plugin:misc|get_device_info", { locale }),
  /** The commit the build was made from. */
  getGitHash: (): Promise<string> => invoke<string>("plugin:misc|get_git_hash", {}),
  /** The stable identifier of this device for the cloud services. */
  getFingerprint: (): Promise<string> => invoke<string>("plugin:misc|get_fingerprint", {}),
  /** The resident memory of the application's process in bytes. */
  getProcessMemoryBytes: (): Promise<number> => invoke<number>("plugin:misc|get_process_memory_bytes", {}),
  /** Markdown as sanitised HTML in the house style, with in-app mention links. */
  opinionatedMdToHtml: (text: string): Promise<string> => invoke<string>("plugin:misc|opinionated_md_to_html", { text }),
};

export const store2Commands = {
  /** Writes the whole store file from memory. */
  save: (): Promise<null> => invoke<null>("plugin:store2|save", {}),
  getStr: (scope: string, key: string): Promise<string | null> => invoke<string | null>("plugin:store2|get_str", { scope, key }),
  setStr: (scope: string, key: string, value: string): Promise<null> => invoke<null>("plugin:store2|set_str", { scope, key, value }),
  getBool: (scope: string, key: string): Promise<boolean | null> => invoke<boolean | null>("plugin:store2|get_bool", { scope, key }),
  setBool: (scope: string, key: string, value: boolean): Promise<null> => invoke<null>("plugin:store2|set_bool", { scope, key, value }),
  getNumber: (scope: string, key: string): Promise<number | null> => invoke<number | null>("plugin:store2|get_number", { scope, key }),
  setNumber: (scope: string, key: string, value: number): Promise<null> => invoke<null>("plugin:store2|set_number", { scope, key, value }),
  repairKeychainAccess: (): Promise<null> => invoke<null>("plugin:store2|repair_keychain_access", {}),
  getSecret: (scope: string, key: string): Promise<string | null> => invoke<string | null>("plugin:store2|get_secret", { scope, key }),
  setSecret: (scope: string, key: string, value: string): Promise<null> => invoke<null>("plugin:store2|set_secret", { scope, key, value }),
  deleteSecret: (scope: string, key: string): Promise<null> => invoke<null>("plugin:store2|delete_secret", { scope, key }),
};

export const settingsCommands = {
  /** The path of settings.json in the base directory fixed at start-up. */
  settingsPath: (): Promise<string> => invoke<string>("plugin:settings|settings_path", {}),
  /** The settings document ({} when there is none). */
  load: (): Promise<unknown> => invoke<unknown>("plugin:settings|load", {}),
  /** Replaces the top-level members named in `settings` and writes the document. */
  save: (settings: unknown): Promise<null> => invoke<null>("plugin:settings|save", { settings }),
  /** The global base directory, resolved anew and created when missing. */
  globalBase: (): Promise<string> => invoke<string>("plugin:settings|global_base", {}),
  /** The base directory fixed at start-up. */
  vaultBase: (): Promise<string> => invoke<string>("plugin:settings|vault_base", {}),
};

export const audioPriorityCommands = {
  /** The active input devices in the audio server's order. */
  listInputDevices: (): Promise<AudioDevice[]> => invoke<AudioDevice[]>("plugin:audio-priority|list_input_devices", {}),
  /** The active output devices in the audio server's order. */
  listOutputDevices: (): Promise<AudioDevice[]> => invoke<AudioDevice[]>("plugin:audio-priority|list_output_devices", {}),
  /** Makes the device the system-wide default of its direction. */
  setDefaultInputDevice: (deviceId: string): Promise<null> => invoke<null>("plugin:audio-priority|set_default_input_device", { deviceId }),
  /** Makes the device the system-wide default of its direction. */
  setDefaultOutputDevice: (deviceId: string): Promise<null> => invoke<null>("plugin:audio-priority|set_default_output_device", { deviceId }),
  /** The saved order of input device ids. */
  getInputPriorities: (): Promise<string[]> => invoke<string[]>("plugin:audio-priority|get_input_priorities", {}),
  /** The saved order of output device ids. */
  getOutputPriorities: (): Promise<string[]> => invoke<string[]>("plugin:audio-priority|get_output_priorities", {}),
  /** Merges the order into the saved input order. */
  saveInputPriorities: (priorities: string[]): Promise<null> => invoke<null>("plugin:audio-priority|save_input_priorities", { priorities }),
  /** Merges the order into the saved output order. */
  saveOutputPriorities: (priorities: string[]): Promise<null> => invoke<null>("plugin:audio-priority|save_output_priorities", { priorities }),
};

export const autostartCommands = {
  enable: (): Promise<null> => invoke<null>("plugin:autostart|enable", {}),
  disable: (): Promise<null> => invoke<null>("plugin:autostart|disable", {}),
  isEnabled: (): Promise<boolean> => invoke<boolean>("plugin:autostart|is_enabled", {}),
};
