// Settings > General: "Share usage data" (the analytics switch) and "Updates": the running version, a
// check, the download with its progress, the restart into a downloaded update, and automatic updates.

import { useEffect, useMemo, useState } from "react";
import { analyticsCommands, miscCommands, updater2Commands, updater2Events } from "../../bindings";
import { ProgressBar } from "../../components/ProgressBar";
import { member, saveSection, type SettingsDocument } from "../../data/settings";
import { coalescePerFrame } from "../../updates/frame-coalescer";
import { withAdvice } from "../../command-errors";
import { errorText, NoticeLine, Toggle, type Notice, type Run } from "./controls";

type UpdateStep =
  | { step: "idle" }
  | { step: "checking" }
  | { step: "current" }
  | { step: "offered"; version: string }
  | { step: "downloading"; version: string; received: number; total: number | null }
  | { step: "ready"; version: string }
  | { step: "installing"; version: string };

export function UsageDataToggle({ document, noticeFor, run }: { document: SettingsDocument; noticeFor: (field: string) => Notice; run: Run }) {
  return (
    <Toggle
      label="Share usage data"
      hint="Which features are used, counted under an anonymous id: never your notes, recordings, names or addresses."
      checked={member<boolean>(document, "general", "telemetry_consent")}
      notice={noticeFor("telemetry_consent")}
      onChange={(value) =>
        run(
          "telemetry_consent",
          saveSection("general", { telemetry_consent: value }).then(() => analyticsCommands.setDisabled(!value)),
          value ? "Usage data is shared." : "Usage data is no longer shared.",
          "Could not change the usage data setting",
        )
      }
    />
  );
}

export function UpdatesSection({ document, noticeFor, run }: { document: SettingsDocument; noticeFor: (field: string) => Notice; run: Run }) {
  const [version, setVersion] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateStep>({ step: "idle" });
  const [problem, setProblem] = useState<Notice>(null);

  useEffect(() => {
    miscCommands.getDeviceInfo(navigator.language || null).then(
      (device) => setVersion(device.appVersion),
      () => setVersion(""),
    );
  }, []);

  // The download's progress, painted once per frame however many pieces arrive.
  const paintProgress = useMemo(
    () =>
      coalescePerFrame<{ version: string; received: number; total: number | null }>((progress) =>
        setUpdate((current) => (current.step === "downloading" && current.version === progress.version ? { step: "downloading", ...progress } : current)),
      ),
    [],
  );
  useEffect(() => {
    let received = 0;
    const unlisten = [
      updater2Events.updateDownloadingEvent((event) => {
        received = 0;
        setUpdate({ step: "downloading", version: event.payload.version, received: 0, total: null });
      }),
      updater2Events.updateDownloadProgressEvent((event) => {
        received += event.payload.chunk_length;
        paintProgress({ version: event.payload.version, received, total: event.payload.content_length });
      }),
      updater2Events.updateReadyEvent((event) => setUpdate({ step: "ready", version: event.payload.version })),
      updater2Events.updateAvailableEvent((event) =>
        setUpdate((current) => (current.step === "idle" || current.step === "current" ? { step: "offered", version: event.payload.version } : current)),
      ),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, [paintProgress]);

  const check = () => {
    setProblem(null);
    setUpdate({ step: "checking" });
    updater2Commands
      .check()
      .then(async (offered) => {
        if (offered === null) return setUpdate({ step: "current" });
        const downloaded = await updater2Commands.isDownloaded(offered);
        setUpdate(downloaded ? { step: "ready", version: offered } : { step: "offered", version: offered });
      })
      .catch((error: unknown) => {
        setUpdate({ step: "idle" });
        setProblem({ kind: "error", text: `Brevanto could not check for updates: ${withAdvice(errorText(error), "Check your connection and try again")}.` });
      });
  };
  const download = (offered: string) => {
    setProblem(null);
    setUpdate({ step: "downloading", version: offered, received: 0, total: null });
    updater2Commands.download(offered).catch((error: unknown) => {
      setUpdate({ step: "offered", version: offered });
      setProblem({ kind: "error", text: `The update did not download: ${withAdvice(errorText(error), "Try again")}.` });
    });
  };
  const install = (ready: string) => {
    setProblem(null);
    setUpdate({ step: "installing", version: ready });
    updater2Commands.installAndRelaunch(ready).catch((error: unknown) => {
      setUpdate({ step: "ready", version: ready });
      setProblem({ kind: "error", text: `The update could not be installed: ${withAdvice(errorText(error), "Try again")}.` });
    });
  };

  return (
    <section aria-labelledby="updates-heading" className="field updates">
      <h3 id="updates-heading" className="subheading">
        Updates
      </h3>
      <p className="hint">{version === null ? "Brevanto version…" : version === "" ? "This version of Brevanto" : `Brevanto ${version}`}</p>
      <div className="inline-form">
        {(update.step === "idle" || update.step === "current" || update.step === "checking") && (
          <button type="button" className="button" disabled={update.step === "checking"} onClick={check}>
            {update.step === "checking" ? "Checking…" : "Check for updates"}
          </button>
        )}
        {update.step === "offered" && (
          <button type="button" className="button primary" onClick={() => download(update.version)}>
            Download {update.version}
          </button>
        )}
        {update.step === "downloading" && (
          <ProgressBar value={update.total ? update.received / update.total : null} label={`Downloading ${update.version}`} />
        )}
        {(update.step === "ready" || update.step === "installing") && (
          <button type="button" className="button primary" disabled={update.step === "installing"} onClick={() => install(update.version)}>
            {update.step === "installing" ? "Restarting…" : "Restart to update"}
          </button>
        )}
      </div>
      {update.step === "current" && <NoticeLine notice={{ kind: "ok", text: "Brevanto is up to date." }} />}
      {update.step === "offered" && <NoticeLine notice={{ kind: "ok", text: `Brevanto ${update.version} is available.` }} />}
      {update.step === "downloading" && <NoticeLine notice={{ kind: "ok", text: `Downloading Brevanto ${update.version}…` }} />}
      {update.step === "ready" && <NoticeLine notice={{ kind: "ok", text: `Brevanto ${update.version} is ready: restart to use it.` }} />}
      {problem && <NoticeLine notice={problem} />}
      <Toggle
        label="Install updates automatically"
        hint="Brevanto checks for updates when it opens and every 30 minutes, and never installs one during a meeting."
        checked={member<boolean>(document, "general", "automatic_updates")}
        notice={noticeFor("automatic_updates")}
        onChange={(value) =>
          run(
            "automatic_updates",
            saveSection("general", { automatic_updates: value }).then(() => updater2Commands.setAutomaticUpdatesEnabled(value)),
            "Saved.",
            "Could not change the automatic updates setting",
          )
        }
      />
    </section>
  );
}
