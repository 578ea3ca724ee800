// The first launch's walk through: welcome, the microphone and the computer's sound, the transcription
// provider and its key, done. "Done" records that onboarding is over, and the main window opens.

import { AccountTab } from "../account/AccountTab";
import { ONBOARDING_DEMO_COMPLETE } from "../links/incoming";
import { useEffect, useRef, useState } from "react";
import { appCommands, permissionsCommands, type Permission } from "../bindings";
import { NO_SOUND_SERVER, userErrorText } from "../command-errors";
import { ConnectionStatus } from "../components/ConnectionStatus";
import { member, useSettings } from "../data/settings";
import { SettingsLoadLine, SttProviderFields } from "../pages/SettingsPage";
import { navigate } from "../routes";
import { PermissionWatch, type PermissionView } from "./permission-watch";

const STEPS = ["Welcome", "Microphone and computer sound", "Transcription", "Account", "Done"] as const;
const ACCOUNT_STEP = 3;

/** The step in the address ("?step="), so that the page comes back to it after the sign-in's view. */
function stepOfAddress(): number {
  const step = Number(new URLSearchParams(window.location.search).get("step"));
  return Number.isInteger(step) && step > 0 && step < STEPS.length ? step : 0;
}

const PERMISSIONS: { permission: Permission; label: string; use: string; problem: (why: string) => string }[] = [
  {
    permission: "microphone",
    label: "Microphone",
    use: "Your own voice in meetings and notes.",
    problem: (why) => `Brevanto cannot use the microphone: ${why}. Check that a microphone is connected and chosen as the system's input, then try again.`,
  },
  {
    permission: "systemAudio",
    label: "Computer sound",
    use: "The other people in a call, as your speakers play them.",
    problem: (why) => `Brevanto cannot hear the computer's sound: ${why}. Check the system's sound output, then try again.`,
  },
];

const STATUS_TEXT = { authorized: "Allowed", denied: "Denied", neverRequested: "Not asked yet" } as const;

/** Whether a permission is refused only because no sound server runs: the step says that once for both. */
const lacksSoundServer = (view: PermissionView) => view.status === "denied" && view.problem === NO_SOUND_SERVER;

function PermissionRow({
  permission,
  label,
  use,
  problem,
  onView,
}: (typeof PERMISSIONS)[number] & { onView: (permission: Permission, view: PermissionView) => void }) {
  const [view, setView] = useState<PermissionView>({ status: null, problem: null, requesting: false, guidance: null });
  const watch = useRef<PermissionWatch | null>(null);
  useEffect(() => {
    const current = new PermissionWatch(
      permission,
      {
        check: permissionsCommands.checkPermission,
        request: permissionsCommands.requestPermission,
        guidance: permissionsCommands.permissionGuidance,
        errorText: (reason) => userErrorText(reason).replace(/\.$/, ""),
        now: () => performance.now(),
        setTimeout: (run, ms) => window.setTimeout(run, ms),
        clearTimeout: (timer) => window.clearTimeout(timer as number),
      },
      (next) => {
        setView(next);
        onView(permission, next);
      },
    );
    watch.current = current;
    current.start();
    return () => current.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [permission]);
  const allowed = view.status === "authorized";
  const noServer = lacksSoundServer(view);
  return (
    <li className="permission-row">
      <div className="permission-text">
        <span className="permission-label">{label}</span>
        <span className="muted">{use}</span>
      </div>
      <span className={`permission-status ${view.status ?? "checking"}`} role="status" aria-label={`${label} status`}>
        {view.status === null ? "Checking…" : noServer ? "No sound server" : STATUS_TEXT[view.status]}
      </span>
      {!allowed && view.status !== null && (
        <button type="button" className="button" disabled={view.requesting} onClick={() => void watch.current?.allow()}>
          {view.status === "denied" ? "Try again" : "Allow"}
        </button>
      )}
      {view.guidance?.assisted && view.guidance.paneTitle && !allowed && (
        <p className="muted permission-note">Allow Brevanto in the system's privacy settings, under “{view.guidance.paneTitle}”.</p>
      )}
      {view.status === "denied" && view.problem && !noServer && (
        <p className="error-text permission-note" role="alert">
          {problem(view.problem)}
        </p>
      )}
    </li>
  );
}

function PermissionsStep() {
  const [noServer, setNoServer] = useState<Partial<Record<Permission, boolean>>>({});
  const onView = (permission: Permission, view: PermissionView) =>
    setNoServer((known) => (known[permission] === lacksSoundServer(view) ? known : { ...known, [permission]: lacksSoundServer(view) }));
  // The system's own permission assistant (where there is one) goes with this step.
  useEffect(
    () => () => void permissionsCommands.closePermissionAssistant().catch((reason: unknown) => console.warn("The permission assistant was not closed", reason)),
    [],
  );
  return (
    <>
      <p>Brevanto records what you hear and say in meetings. It needs two things from this computer:</p>
      <ul className="permission-list" aria-label="Permissions">
        {PERMISSIONS.map((entry) => (
          <PermissionRow key={entry.permission} {...entry} onView={onView} />
        ))}
      </ul>
      {Object.values(noServer).some(Boolean) && (
        <p className="error-text" role="alert">
          {NO_SOUND_SERVER}.
        </p>
      )}
    </>
  );
}

function ProviderStep() {
  const [settings, reload] = useSettings();
  return (
    <>
      <p>Live transcripts come from a speech-to-text provider with your own key. You can change it later in Settings.</p>
      <div className="settings-section">
        <SettingsLoadLine settings={settings} reload={reload} />
        {settings.status === "ready" && <SttProviderFields document={settings.document} />}
      </div>
      {settings.status === "ready" && !member<string | null>(settings.document, "ai", "current_stt_provider") && (
        <p className="hint" role="note">
          Without a provider, recordings are audio only: Brevanto keeps the sound of your meetings, and you can transcribe them later, once a provider is set up in Settings.
        </p>
      )}
    </>
  );
}

export function OnboardingPage() {
  const [step, setStepState] = useState(stepOfAddress);
  const setStep = (next: number) => {
    setStepState(next);
    navigate(next === 0 ? "/app/onboarding" : `/app/onboarding?step=${next}`, { replace: true });
  };
  const [finishing, setFinishing] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const last = step === STEPS.length - 1;
  // The onboarding demo's end in the browser moves the page on, as "Continue" would.
  useEffect(() => {
    const next = () => {
      if (step < STEPS.length - 1) setStep(step + 1);
    };
    window.addEventListener(ONBOARDING_DEMO_COMPLETE, next);
    return () => window.removeEventListener(ONBOARDING_DEMO_COMPLETE, next);
  });
  const finish = async () => {
    setFinishing(true);
    setProblem(null);
    try {
      await appCommands.setOnboardingNeeded(false);
      navigate("/app", { replace: true });
    } catch (reason) {
      setProblem(`Could not save that onboarding is done: ${userErrorText(reason)}`);
      setFinishing(false);
    }
  };
  return (
    <main className="page onboarding" aria-labelledby="onboarding-heading">
      <header className="page-header">
        <p className="muted onboarding-progress">
          Step {step + 1} of {STEPS.length}
        </p>
        <h1 id="onboarding-heading">{step === 0 ? "Welcome to Brevanto" : STEPS[step]}</h1>
      </header>
      <section className="onboarding-body">
        {step === 0 && <p>Brevanto takes notes of your meetings: it records them, transcribes them as they happen and keeps the notes in your library. A few things to set up first.</p>}
        {step === 1 && <PermissionsStep />}
        {step === 2 && <ProviderStep />}
        {step === ACCOUNT_STEP && (
          <>
            <p>{"Signing in is optional; Settings > Account has it too."}</p>
            <AccountTab />
          </>
        )}
        {last && <p>All set. Start a session from the list when a meeting begins; Settings holds everything you chose here.</p>}
        {problem && (
          <p className="error-text" role="alert">
            {problem}
          </p>
        )}
      </section>
      <footer className="onboarding-actions">
        {/* The page has no sidebar: whether what is chosen here is saved shows beside the buttons. */}
        <ConnectionStatus />
        {step > 0 && (
          <button type="button" className="button" onClick={() => setStep(step - 1)} disabled={finishing}>
            Back
          </button>
        )}
        {last ? (
          <button type="button" className="button primary" onClick={() => void finish()} disabled={finishing}>
            Done
          </button>
        ) : (
          <button type="button" className="button primary" onClick={() => setStep(step + 1)}>
            Continue
          </button>
        )}
      </footer>
    </main>
  );
}
