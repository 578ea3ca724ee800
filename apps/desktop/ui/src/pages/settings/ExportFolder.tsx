// Settings > General > Export folder: where PDF and Markdown exports go without a dialog. The back end
// keeps it (a page's save of the settings cannot set it): "Change…" asks for a folder in the back end's
// folder chooser and keeps the one chosen; "Clear" forgets it, and each export asks where again. A
// browser tab has no chooser on the computer Brevanto runs on: it shows the folder and can clear it.

import { useState } from "react";
import { export_Commands } from "../../bindings";
import { useBrowserForms } from "../../browser-files";
import { announceStoredSettings, type SettingsDocument } from "../../data/settings";
import { openFileDialog } from "../../dialogs";
import { exportFolder } from "../../exports/session-export";
import { errorText, NoticeLine, type Notice } from "./controls";

export function ExportFolderField({ document }: { document: SettingsDocument }) {
  const folder = exportFolder(document);
  const browser = useBrowserForms();
  const without = browser ? "exports are only downloaded by your browser." : "each export asks where to save it.";
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);

  // Runs `work`, then tells its sentence (none when the user cancelled) or why it failed.
  const act = async (work: () => Promise<string | null>, failed: string) => {
    setBusy(true);
    setNotice(null);
    try {
      const text = await work();
      if (text) setNotice({ kind: "ok", text });
    } catch (error) {
      setNotice({ kind: "error", text: `${failed}: ${errorText(error).replace(/[.\s]+$/, "")}.` });
    } finally {
      setBusy(false);
    }
  };
  const change = () =>
    act(async () => {
      const chosen = await openFileDialog({ title: "Choose the export folder", directory: true, ...(folder ? { defaultPath: folder } : {}) });
      if (chosen === null) return null;
      const kept = await export_Commands.keepExportFolder(chosen);
      // The settings as stored now, so that every page shows the folder kept.
      await announceStoredSettings();
      return `Exports now go to ${kept}.`;
    }, "The export folder was not changed");
  const clear = () =>
    act(async () => {
      await export_Commands.clearExportFolder();
      await announceStoredSettings();
      return `Cleared: ${without}`;
    }, "The export folder was not cleared");

  return (
    <div className="field" role="group" aria-labelledby="export-folder-heading">
      <h3 id="export-folder-heading" className="subheading">
        Export folder
      </h3>
      {folder ? (
        <>
          <p>
            <code className="legacy-path">{folder}</code>
          </p>
          <p className="hint">
            {browser
              ? "Your browser downloads each PDF and Markdown export, and it is also saved here, on the computer Brevanto runs on, under a name of its own. Choose another folder in Brevanto's own window."
              : "PDF and Markdown exports are saved here without asking, each under a name of its own."}
          </p>
        </>
      ) : (
        <>
          <p>None: {without}</p>
          {browser && <p className="hint">A folder to save them in as well can be chosen in Brevanto's own window.</p>}
        </>
      )}
      <div className="inline-form">
        {!browser && (
          <button type="button" className="button" disabled={busy} onClick={() => void change()}>
            {folder ? "Change…" : "Choose…"}
          </button>
        )}
        {folder && (
          <button type="button" className="button subtle" disabled={busy} onClick={() => void clear()}>
            Clear
          </button>
        )}
      </div>
      <NoticeLine notice={notice} />
    </div>
  );
}
