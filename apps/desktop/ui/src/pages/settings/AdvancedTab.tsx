// Settings > Advanced: the command-line tool, the agent skills, the earlier library and the local
// database reset.

import { useEffect, useRef, useState } from "react";
import { appCommands, processCommands, type EmbeddedCliStatus, type SkillAgentStatus } from "../../bindings";
import { errorText, NoticeLine, type Notice } from "./controls";
import { EarlierLibrary } from "./EarlierLibrary";
import { failedStepText } from "../../command-errors";

/** The command-line tool's state as a sentence: the back end's own, else one made from the state. */
export function cliStateText(status: EmbeddedCliStatus): string {
  if (status.details) return status.details;
  switch (status.state) {
    case "installed":
      return `${status.commandName} is installed at ${status.installPath}.`;
    case "missing":
      return `${status.commandName} is not installed yet.`;
    case "conflict":
      return `Another file already exists at ${status.installPath}.`;
    default:
      return "The command-line tool cannot be installed on this system.";
  }
}

/** What an installation that went through says: the file is in place, but only a folder on PATH
 * makes it a command in new terminals. */
export function installNotice(answer: EmbeddedCliStatus): Notice {
  if (answer.state === "installed") return { kind: "ok", text: "Installed." };
  if (answer.state === "missing")
    return { kind: "ok", text: `Copied to ${answer.installPath}. Add its folder to your PATH to run ${answer.commandName} in new terminals.` };
  return null;
}

/** What the agent skills are for, by what this build holds: the skill has an agent read meetings through
 * the command-line tool or an MCP server, and a build without the tool leaves only the latter. */
export function agentSkillsText(cli: EmbeddedCliStatus | null): string {
  const what = "Let coding agents read your meetings and propose changes to your notes";
  return cli?.state === "resource_missing" ? `${what} through an MCP server: this build has no command-line tool for them.` : `${what} through the command-line tool or an MCP server.`;
}

function DatabaseReset() {
  const dialog = useRef<HTMLDialogElement>(null);
  const [requested, setRequested] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const reset = () =>
    appCommands.requestLocalDatabaseReset().then(
      () => {
        dialog.current?.close();
        setRequested(true);
        setNotice({ kind: "ok", text: "Brevanto starts with a new local database the next time it opens." });
      },
      (error: unknown) => {
        dialog.current?.close();
        setNotice({ kind: "error", text: failedStepText("The reset was not requested", error, undefined, errorText) });
      },
    );
  const restart = () =>
    processCommands.restart().catch((error: unknown) => setNotice({ kind: "error", text: `Brevanto could not restart: ${errorText(error)}. Quit and open it again.` }));
  return (
    <div className="field">
      <h3 className="subheading">Local database</h3>
      <p className="hint">Start again with an empty database on this computer, for example when it is damaged.</p>
      <div className="inline-form">
        <button type="button" className="button danger" onClick={() => dialog.current?.showModal()}>
          Reset local database…
        </button>
        {requested && (
          <button type="button" className="button primary" onClick={() => void restart()}>
            Restart now
          </button>
        )}
      </div>
      <NoticeLine notice={notice} />
      <dialog ref={dialog} className="confirm-dialog" aria-labelledby="reset-heading">
        <h2 id="reset-heading">Reset the local database?</h2>
        <p>
          At its next start Brevanto begins with an empty database: the sessions, notes, transcripts, people and tags stored on this computer no longer
          appear. The old database is set aside as a backup in Brevanto&apos;s data folder. Settings and API keys stay.
        </p>
        <div className="dialog-actions">
          <button type="button" className="button" autoFocus onClick={() => dialog.current?.close()}>
            Cancel
          </button>
          <button type="button" className="button primary danger" onClick={() => void reset()}>
            Reset at next start
          </button>
        </div>
      </dialog>
    </div>
  );
}

function CommandLineTool({ status, setStatus }: { status: EmbeddedCliStatus | null; setStatus: (status: EmbeddedCliStatus) => void }) {
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let active = true;
    appCommands.checkEmbeddedCli().then(
      (answer) => active && setStatus(answer),
      (error: unknown) => active && setNotice({ kind: "error", text: `Could not check the command-line tool: ${errorText(error)}.` }),
    );
    return () => {
      active = false;
    };
  }, [setStatus]);
  const install = () => {
    setBusy(true);
    appCommands.installEmbeddedCli().then(
      (answer) => {
        setBusy(false);
        setStatus(answer);
        setNotice(installNotice(answer));
      },
      (error: unknown) => {
        setBusy(false);
        setNotice({ kind: "error", text: `The command-line tool was not installed: ${errorText(error)}` });
      },
    );
  };
  const installable = status !== null && (status.state === "installed" || status.state === "missing" || status.state === "conflict");
  return (
    <div className="field">
      <h3 className="subheading">Command-line tool</h3>
      {status === null && notice === null && <p className="muted" role="status">Checking the command-line tool…</p>}
      {status && <p className="hint">{cliStateText(status)}</p>}
      {installable && (
        <div className="inline-form">
          <button type="button" className="button" disabled={busy} onClick={install}>
            {status.state === "installed" ? "Update" : "Install"} {status.commandName}
          </button>
        </div>
      )}
      <NoticeLine notice={notice} />
    </div>
  );
}

function AgentSkills({ cli }: { cli: EmbeddedCliStatus | null }) {
  const [agents, setAgents] = useState<SkillAgentStatus[] | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  useEffect(() => {
    let active = true;
    appCommands.listSkillAgents().then(
      (list) => active && setAgents(list),
      (error: unknown) => active && setNotice({ kind: "error", text: `Could not look for coding agents: ${errorText(error)}.` }),
    );
    return () => {
      active = false;
    };
  }, []);
  const install = (agent: SkillAgentStatus) =>
    appCommands.installAgentSkill(agent.agent).then(
      (answer) => {
        setAgents((list) => list?.map((entry) => (entry.agent === answer.agent ? answer : entry)) ?? null);
        setNotice({ kind: "ok", text: `The Brevanto skill is installed for ${answer.displayName}.` });
      },
      (error: unknown) => setNotice({ kind: "error", text: `The skill was not installed for ${agent.displayName}: ${errorText(error)}` }),
    );
  return (
    <div className="field">
      <h3 className="subheading">Agent skills</h3>
      <p className="hint">{agentSkillsText(cli)}</p>
      {agents === null && notice === null && <p className="muted" role="status">Looking for coding agents…</p>}
      {agents && (
        <ul className="priority-list" aria-label="Coding agents">
          {agents.map((agent) => (
            <li key={agent.agent} className="priority-item">
              <span className="priority-name">
                {agent.displayName}
                <span className="muted">
                  {agent.installed ? ` · installed at ${agent.skillPath}` : agent.detected ? " · found on this computer" : " · not found on this computer"}
                </span>
              </span>
              {agent.detected && (
                <button type="button" className="button subtle" onClick={() => void install(agent)}>
                  {agent.installed ? "Reinstall" : "Install"}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <NoticeLine notice={notice} />
    </div>
  );
}

export function AdvancedTab() {
  const [cli, setCli] = useState<EmbeddedCliStatus | null>(null);
  return (
    <section aria-labelledby="advanced-heading" className="settings-section">
      <h2 id="advanced-heading" className="visually-hidden">Advanced</h2>
      <CommandLineTool status={cli} setStatus={setCli} />
      <AgentSkills cli={cli} />
      <EarlierLibrary />
      <DatabaseReset />
    </section>
  );
}
