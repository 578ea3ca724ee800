import { AccountTab } from "../account/AccountTab";
import { CalendarsTab, TasksTab } from "../connections/ConnectionsTabs";
import { useEffect, useState } from "react";
import { AdvancedTab } from "./settings/AdvancedTab";
import { DevicePriorities } from "./settings/DevicePriorities";
import { ExportFolderField } from "./settings/ExportFolder";
import { GeneralSystem } from "./settings/GeneralSystem";
import { UpdatesSection, UsageDataToggle } from "./settings/UsageAndUpdates";
import { LanguageSupport, Vocabulary } from "./settings/TranscriptionExtras";
import { AudioRetention } from "./settings/AudioRetention";
import { LocalModels } from "./settings/LocalModels";
import { SpokenLanguagesField } from "./settings/SpokenLanguages";
import { ApiKeyField } from "./settings/ApiKeyField";
import { errorText, Field, Toggle, useNotice, WAITING_FOR_CONFIRMATION } from "./settings/controls";
import { transcriptionCommands } from "../bindings";
import { STT_PROVIDERS, sttProvider, type SttProvider } from "../data/providers";
import { AiTab } from "./AiSettingsTab";
import { SyncTab } from "./settings/SyncTab";
import { TeamTab } from "./settings/TeamTab";
import { NotificationsTab } from "./settings/NotificationsTab";
import { MeetingDetectionTab } from "./settings/MeetingDetectionTab";
import { DictationTab } from "./settings/DictationTab";
import { PrivacyTab } from "./settings/PrivacyTab";
import { member, saveProviderAddress, saveSection, spokenLanguages, STT_BASE_URLS, sttBaseUrl, useSettings, type SettingsDocument, type SettingsState } from "../data/settings";
import { captureController } from "../capture/controller";
import { navigate } from "../routes";
import { applyTheme, themeChoice } from "../theme";

const TABS = [
  { id: "general", label: "General" },
  { id: "transcription", label: "Transcription" },
  { id: "audio", label: "Audio" },
  { id: "ai", label: "AI" },
  { id: "notifications", label: "Notifications" },
  { id: "detection", label: "Meeting detection" },
  { id: "dictation", label: "Dictation" },
  { id: "privacy", label: "Privacy" },
  { id: "account", label: "Account" },
  { id: "calendars", label: "Calendars" },
  { id: "tasks", label: "Tasks" },
  { id: "sync", label: "Sync" },
  { id: "team", label: "Team" },
  { id: "advanced", label: "Advanced" },
] as const;
type TabId = (typeof TABS)[number]["id"];

function GeneralTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const save = (changes: Record<string, unknown>) =>
    run(Object.keys(changes)[0]!, saveSection("general", changes), "Saved.", "Could not save the setting");
  const theme = themeChoice(member(document, "general", "theme"));
  return (
    <section aria-labelledby="general-heading" className="settings-section">
      <h2 id="general-heading" className="visually-hidden">General</h2>
      <Field label="Appearance" notice={noticeFor("theme")}>
        {(id) => (
          <select
            id={id}
            value={theme}
            onChange={(event) => {
              const choice = themeChoice(event.target.value);
              applyTheme(choice);
              save({ theme: choice });
            }}
          >
            <option value="system">Follow the system</option>
            <option value="light">Light</option>
            <option value="dark">Dark</option>
          </select>
        )}
      </Field>
      <Toggle
        label="Keep recordings"
        hint="Save the audio of each session next to its transcript."
        checked={member<boolean>(document, "general", "save_recordings")}
        notice={noticeFor("save_recordings")}
        onChange={(value) => save({ save_recordings: value })}
      />
      <Toggle
        label="Show the floating bar while recording"
        checked={member<boolean>(document, "general", "floating_bar_enabled")}
        notice={noticeFor("floating_bar_enabled")}
        onChange={(value) => save({ floating_bar_enabled: value })}
      />
      <Toggle
        label="Remember speakers"
        hint="When you name a speaker in a transcript, keep their voice so that later sessions can recognise them."
        checked={member<boolean>(document, "general", "remember_speakers")}
        notice={noticeFor("remember_speakers")}
        onChange={(value) => save({ remember_speakers: value })}
      />
      <ExportFolderField document={document} />
      <GeneralSystem document={document} noticeFor={noticeFor} run={run} />
      <UsageDataToggle document={document} noticeFor={noticeFor} run={run} />
      <UpdatesSection document={document} noticeFor={noticeFor} run={run} />
    </section>
  );
}

/** What became of a saved server address for the running recording (`handOverAddress`'s answer). */
export function addressHandedText(handed: "now" | "next" | false): string {
  if (handed === "now") return "Saved. The running recording uses it now.";
  if (handed === "next") return "Saved. The running recording keeps its connection and uses the new address if it has to reconnect.";
  return "Saved.";
}

/** What the app does with the spoken languages, the provider's way with an empty list included. */
export function languagesHint(provider: SttProvider | undefined): string {
  const codes = "Language codes or names separated by commas, for example en, de or English, German.";
  switch (provider?.withoutLanguages) {
    case "english":
      return `${codes} Leave empty to transcribe English.`;
    case "detected":
      return `${codes} Leave empty and ${provider.name} detects the language.`;
    default:
      return codes;
  }
}

/** While the settings load, a line saying so; when they could not be, why, with "Try again". */
export function SettingsLoadLine({ settings, reload }: { settings: SettingsState; reload: () => void }) {
  if (settings.status === "loading")
    return (
      <p className="muted" role="status">
        Loading settings…
      </p>
    );
  if (settings.status === "error")
    return (
      <div role="alert">
        <p className="error-text">Could not load your settings: {settings.message}</p>
        <button type="button" className="button" onClick={reload}>
          Try again
        </button>
      </div>
    );
  return null;
}

/** The live transcription provider with its model, server address and key (also the onboarding's step). */
export function SttProviderFields({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const provider = member<string | null>(document, "ai", "current_stt_provider");
  const info = sttProvider(provider);
  const [model, setModel] = useState(member<string | null>(document, "ai", "current_stt_model") ?? "");
  const [baseUrl, setBaseUrl] = useState(provider ? sttBaseUrl(document, provider) : "");
  useEffect(() => {
    setModel(member<string | null>(document, "ai", "current_stt_model") ?? "");
    setBaseUrl(provider ? sttBaseUrl(document, provider) : "");
    // Only a change of provider resets the fields; saving one keeps what is typed in the others.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [provider]);

  const saveAi = (field: string, changes: Record<string, unknown>) => run(field, saveSection("ai", changes), "Saved.", "Could not save the setting");
  const saveUrl = () => {
    if (!provider) return;
    const value = baseUrl.trim();
    if (value !== "" && !/^(https?|wss?):\/\/[^\s/]+/i.test(value)) {
      run("address", Promise.reject("the address must start with http://, https://, ws:// or wss://"), "", "Could not save the address");
      return;
    }
    // The back end asks the user for an address of their own; until then the old one stays in use, and
    // a refusal puts it back in the field. A recording with this provider that cannot reach its server
    // tries the new address at once.
    const previous = sttBaseUrl(document, provider);
    const work = saveProviderAddress(STT_BASE_URLS, provider, value).then(
      () =>
        captureController()
          .handOverAddress(provider)
          .then(addressHandedText, (error: unknown) => `Saved. The running recording could not take it: ${errorText(error)}.`),
      (error: unknown) => {
        setBaseUrl(previous);
        throw error;
      },
    );
    run("address", work, (text) => text, "Could not save the setting", WAITING_FOR_CONFIRMATION);
  };
  return (
    <>
      <Field label="Provider" notice={noticeFor("provider")}>
        {(id) => (
          <select id={id} value={provider ?? ""} onChange={(event) => saveAi("provider", { current_stt_provider: event.target.value || null, current_stt_model: null })}>
            <option value="">Choose a provider…</option>
            {STT_PROVIDERS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        )}
      </Field>
      {provider && (
        <>
          <Field label="Model" hint={info ? `Leave empty for ${info.defaultModel}.` : undefined} notice={noticeFor("model")}>
            {(id) => (
              <input id={id} type="text" value={model} placeholder={info?.defaultModel} onChange={(event) => setModel(event.target.value)} onBlur={() => saveAi("model", { current_stt_model: model.trim() || null })} />
            )}
          </Field>
          <Field label="Server address" hint={`Leave empty for ${info?.defaultBaseUrl ?? "the provider's own server"}.`} notice={noticeFor("address")}>
            {(id) => (
              <input id={id} type="url" value={baseUrl} placeholder={info?.defaultBaseUrl} spellCheck={false} onChange={(event) => setBaseUrl(event.target.value)} onBlur={saveUrl} />
            )}
          </Field>
          <ApiKeyField provider={provider} />
        </>
      )}
    </>
  );
}

function TranscriptionTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const provider = member<string | null>(document, "ai", "current_stt_provider");
  const info = sttProvider(provider);
  return (
    <section aria-labelledby="transcription-heading" className="settings-section">
      <h2 id="transcription-heading" className="visually-hidden">Transcription</h2>
      <SttProviderFields document={document} />
      <SpokenLanguagesField document={document} hint={languagesHint(info)} noticeFor={noticeFor} run={run} />
      <LanguageSupport provider={provider} model={member<string | null>(document, "ai", "current_stt_model")} languages={spokenLanguages(document)} />
      <Vocabulary document={document} noticeFor={noticeFor} run={run} />
      <LocalModels />
    </section>
  );
}

function AudioTab({ document }: { document: SettingsDocument }) {
  const [noticeFor, run] = useNotice();
  const [microphones, setMicrophones] = useState<string[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  useEffect(() => {
    let active = true;
    transcriptionCommands.listMicrophoneDevices().then(
      (list) => active && setMicrophones(list),
      (error: unknown) => active && setListError(`Could not list the microphones: ${errorText(error)}.`),
    );
    return () => {
      active = false;
    };
  }, []);
  const selected = member<string>(document, "general", "microphone_device");
  const known = selected === "" || (microphones?.includes(selected) ?? true);
  // While the list loads, the chosen microphone is shown as it is.
  const listed = microphones ?? (selected === "" ? [] : [selected]);
  return (
    <section aria-labelledby="audio-heading" className="settings-section">
      <h2 id="audio-heading" className="visually-hidden">Audio</h2>
      <Field label="Microphone" hint="The system default follows the microphone you choose in your system's sound settings." notice={noticeFor("microphone")}>
        {(id) => (
          <select id={id} value={selected} disabled={microphones === null && listError === null} onChange={(event) => run("microphone", saveSection("general", { microphone_device: event.target.value }), "Saved.", "Could not save the microphone")}>
            <option value="">System default</option>
            {!known && <option value={selected}>{selected} (not connected)</option>}
            {listed.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        )}
      </Field>
      {microphones === null && listError === null && <p className="muted" role="status">Looking for microphones…</p>}
      {listError && <p className="error-text" role="alert">{listError}</p>}
      <AudioRetention document={document} noticeFor={noticeFor} run={run} />
      <DevicePriorities />
    </section>
  );
}

export function SettingsPage({ tab }: { tab: string | null }) {
  const [settings, reload] = useSettings();
  const active: TabId = TABS.some((t) => t.id === tab) ? (tab as TabId) : "general";
  return (
    <main className="page">
      <header className="page-header">
        <h1>Settings</h1>
      </header>
      <div
        role="tablist"
        aria-label="Settings"
        className="tabs settings-tabs"
        onKeyDown={(event) => {
          // Arrow keys move between the tabs; Tab leaves the list.
          const step = event.key === "ArrowRight" ? 1 : event.key === "ArrowLeft" ? -1 : 0;
          if (step === 0) return;
          event.preventDefault();
          const index = (TABS.findIndex((t) => t.id === active) + step + TABS.length) % TABS.length;
          navigate(`/app/settings?tab=${TABS[index]!.id}`, { replace: true });
          document.getElementById(`tab-${TABS[index]!.id}`)?.focus();
        }}
      >
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`tab-${t.id}`}
            aria-selected={t.id === active}
            tabIndex={t.id === active ? 0 : -1}
            aria-controls="settings-panel"
            className="tab"
            onClick={() => navigate(`/app/settings?tab=${t.id}`, { replace: true })}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div id="settings-panel" role="tabpanel" aria-labelledby={`tab-${active}`}>
        <SettingsLoadLine settings={settings} reload={reload} />
        {settings.status === "ready" && active === "general" && <GeneralTab document={settings.document} />}
        {settings.status === "ready" && active === "transcription" && <TranscriptionTab document={settings.document} />}
        {settings.status === "ready" && active === "audio" && <AudioTab document={settings.document} />}
        {settings.status === "ready" && active === "ai" && <AiTab document={settings.document} />}
        {settings.status === "ready" && active === "notifications" && <NotificationsTab document={settings.document} />}
        {settings.status === "ready" && active === "detection" && <MeetingDetectionTab document={settings.document} />}
        {settings.status === "ready" && active === "dictation" && <DictationTab document={settings.document} />}
        {settings.status === "ready" && active === "privacy" && <PrivacyTab document={settings.document} />}
        {active === "account" && <AccountTab />}
        {active === "calendars" && <CalendarsTab />}
        {active === "tasks" && <TasksTab />}
        {settings.status === "ready" && active === "sync" && <SyncTab document={settings.document} />}
        {settings.status === "ready" && active === "team" && <TeamTab document={settings.document} />}
        {settings.status === "ready" && active === "advanced" && <AdvancedTab />}
      </div>
    </main>
  );
}
