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

export const autostartCommands = {
  enable: (): Promise<null> => invoke<null>("plugin:autostart|enable", {}),
  disable: (): Promise<null> => invoke<null>("plugin:autostart|disable", {}),
  isEnabled: (): Promise<boolean> => invoke<boolean>("plugin:autostart|is_enabled", {}),
};
