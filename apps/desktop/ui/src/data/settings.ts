// The settings document (plugin `settings`). `save` replaces each top-level section it is given
// whole, so a change of one member sends its whole section, merged from the document as loaded.

import { useCallback, useEffect, useState } from "react";
import { settingsCommands } from "../bindings";
import { userErrorText } from "../command-errors";

export type Section = Record<string, unknown>;
export type SettingsDocument = Record<string, Section>;

/** The members this front end reads, with the value it assumes while one is absent. */
export const DEFAULTS = {
  general: {
    microphone_device: "",
    save_recordings: true,
    audio_retention: "forever",
    floating_bar_enabled: true,
    theme: "system",
    show_app_in_dock: true,
    autostart: false,
    crash_reporting_consent: true,
    telemetry_consent: true,
    automatic_updates: true,
    auto_pause_media: true,
    show_tray_icon: true,
    use_24_hour_time: false,
    timezone: null as string | null,
    week_start: null as string | null,
    sidebar_show_tags: false,
    sidebar_show_folder: true,
    remember_speakers: true,
    selected_template_id: null as string | null,
    export_directory: "",
    cloud_sync_enabled: true,
    auto_stop_meetings: true,
    auto_start_scheduled_meetings: true,
    auto_join_scheduled_meetings: false,
    capture_meeting_chat: false,
    lock_app: false,
    terms_accepted: "",
    terms_reported: "",
  },
  dictation: { enabled: false, shortcut: "Control+Alt+Space", hands_free: false, live_preview: false },
  notification: {
    disabled: false,
    event: true,
    detect: true,
    transcription_complete: true,
    summary_complete: true,
    recording: true,
    rezavoviv_complete: true,
    completion_sound: true,
    completion_sound_name: "ready",
    respect_dnd: false,
    ignored_platforms: "[]",
    included_platforms: "[]",
    mic_active_threshold: 15,
  },
  language: { spoken_languages: "[]", ai_language: "en" },
  personalization: { dictionary_terms: "[]", custom_summary_instructions: "" },
  sync: { relay_url: "", source: "relay" },
  ai: {
    current_stt_provider: null as string | null,
    current_stt_model: null as string | null,
    current_llm_provider: null as string | null,
    current_llm_model: null as string | null,
    current_llm_reasoning_effort: "default",
    auto_summary_prompt: "",
  },
} as const;

export type SectionName = keyof typeof DEFAULTS;

/** The per-provider base URLs live in the `ai` section under this member: provider id -> URL. */
export const STT_BASE_URLS = "stt_base_urls";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The document as loaded; anything but an object of objects reads as empty sections. */
export function normalizeDocument(value: unknown): SettingsDocument {
  const document: SettingsDocument = {};
  if (!isObject(value)) return document;
  for (const [name, section] of Object.entries(value)) if (isObject(section)) document[name] = section;
  return document;
}

/** The whole section `section` with `changes` laid over it: what `save` must be sent for it. */
export function mergedSection(document: SettingsDocument, section: string, changes: Section): SettingsDocument {
  return { [section]: { ...(document[section] ?? {}), ...changes } };
}

export function member<T>(document: SettingsDocument, section: SectionName, key: string): T {
  const value = document[section]?.[key];
  const fallback = (DEFAULTS[section] as Record<string, unknown>)[key];
  if (value === undefined || value === null) return fallback as T;
  if (fallback !== null && fallback !== undefined && typeof value !== typeof fallback) return fallback as T;
  return value as T;
}

/** A member whose text holds a JSON array of strings; anything else reads as empty. */
function textList(document: SettingsDocument, section: SectionName, key: string): string[] {
  try {
    const parsed: unknown = JSON.parse(member<string>(document, section, key));
    return Array.isArray(parsed) ? parsed.filter((item): item is string => typeof item === "string") : [];
  } catch {
    return [];
  }
}

/** `language.spoken_languages` is text holding a JSON array of language tags. */
export function spokenLanguages(document: SettingsDocument): string[] {
  return textList(document, "language", "spoken_languages");
}

/** `notification.ignored_platforms` / `included_platforms`: application ids meeting detection leaves out or takes in. */
export function ignoredPlatforms(document: SettingsDocument): string[] {
  return textList(document, "notification", "ignored_platforms");
}
export function includedPlatforms(document: SettingsDocument): string[] {
  return textList(document, "notification", "included_platforms");
}

/** `personalization.dictionary_terms`: the words and names the provider is told to expect. */
export function dictionaryTerms(document: SettingsDocument): string[] {
  return textList(document, "personalization", "dictionary_terms");
}

/** The `ai` section's change that sets one provider's address in the map under `mapMember`. */
export function baseUrlChange(document: SettingsDocument, mapMember: string, provider: string, url: string): Section {
  const urls = document.ai?.[mapMember];
  return { [mapMember]: { ...(isObject(urls) ? urls : {}), [provider]: url } };
}

export function sttBaseUrl(document: SettingsDocument, provider: string): string {
  const urls = document.ai?.[STT_BASE_URLS];
  const url = isObject(urls) ? urls[provider] : undefined;
  return typeof url === "string" ? url : "";
}

/** The `ai` members holding the providers' addresses, which only the back end's `set_provider_address` changes. */
export type AddressSetting = "stt_base_urls" | "llm_base_urls" | "bedrock_region";

export interface SettingsApi {
  load: () => Promise<unknown>;
  save: (settings: SettingsDocument) => Promise<unknown>;
}

export interface ProviderAddressApi extends SettingsApi {
  setProviderAddress: (setting: AddressSetting, provider: string, address: string) => Promise<string>;
}

export const bridgeSettings: ProviderAddressApi = {
  load: settingsCommands.load,
  save: settingsCommands.save,
  setProviderAddress: settingsCommands.setProviderAddress,
};

const SETTINGS_CHANGED = "brevanto:settings-changed";

// Saves run one after the other: each loads the document only once the previous save is written, so
// two quick changes of one section (a field's blur and the next menu's choice) never overwrite each other.
let lastSave: Promise<unknown> = Promise.resolve();

/** Saves `changes` of one section, merged over the freshest document, and tells this page's readers. */
export function saveSection(section: string, changes: Section, api: SettingsApi = bridgeSettings): Promise<SettingsDocument> {
  const run = lastSave.then(() => saveNow(section, changes, api));
  lastSave = run.catch(() => undefined);
  return run;
}

async function saveNow(section: string, changes: Section, api: SettingsApi): Promise<SettingsDocument> {
  const document = normalizeDocument(await api.load());
  const update = mergedSection(document, section, changes);
  await api.save(update);
  const saved = { ...document, ...update };
  window.dispatchEvent(new CustomEvent(SETTINGS_CHANGED, { detail: saved }));
  return saved;
}

/**
 * Sets a provider's address (or the Bedrock region) through the back end, which asks the user outside
 * the page for an address other than the provider's own; the old one stays in use until then. Resolves
 * the value stored, after this page's readers learnt it; rejects with the sentence why nothing changed.
 */
export function saveProviderAddress(setting: AddressSetting, provider: string, address: string, api: ProviderAddressApi = bridgeSettings): Promise<string> {
  const run = lastSave.then(async () => {
    const stored = await api.setProviderAddress(setting, provider, address);
    await announceStoredSettingsNow(api);
    return stored;
  });
  lastSave = run.catch(() => undefined);
  return run;
}

async function announceStoredSettingsNow(api: SettingsApi): Promise<void> {
  const document = normalizeDocument(await api.load());
  window.dispatchEvent(new CustomEvent(SETTINGS_CHANGED, { detail: document }));
}

/** Tells this page's readers the document as stored, after a change the back end made itself. */
export async function announceStoredSettings(api: SettingsApi = bridgeSettings): Promise<void> {
  await lastSave;
  await announceStoredSettingsNow(api);
}

export type SettingsState =
  | { status: "loading" }
  | { status: "ready"; document: SettingsDocument }
  | { status: "error"; message: string };

export function useSettings(): [SettingsState, () => void] {
  const [state, setState] = useState<SettingsState>({ status: "loading" });
  const reload = useCallback(() => {
    bridgeSettings.load().then(
      (value) => setState({ status: "ready", document: normalizeDocument(value) }),
      (error: unknown) => setState({ status: "error", message: userErrorText(error) }),
    );
  }, []);
  useEffect(() => {
    reload();
    const changed = (event: Event) => setState({ status: "ready", document: (event as CustomEvent<SettingsDocument>).detail });
    window.addEventListener(SETTINGS_CHANGED, changed);
    return () => window.removeEventListener(SETTINGS_CHANGED, changed);
  }, [reload]);
  return [state, reload];
}
