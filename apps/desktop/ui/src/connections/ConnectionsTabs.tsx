// Settings > Calendars (Google, Outlook) and Settings > Tasks (GitHub, Linear): each integration's
// connections, and "Connect" through the browser.

import { useEffect } from "react";
import { useAccount } from "../account/account";
import { CalendarChoices } from "../calendar/CalendarSettings";
import { Link } from "../components/Link";
import { startConnect, useConnectOutcome } from "./connect-flow";
import { INTEGRATION_NAMES, refreshConnections, useConnections } from "./connections";

function IntegrationRow({ integrationId, count }: { integrationId: string; count: number }) {
  const name = INTEGRATION_NAMES[integrationId] ?? integrationId;
  return (
    <li className="integration-row">
      <div>
        <p className="integration-name">{name}</p>
        <p className="muted" aria-label={`${name} status`}>
          {count === 0 ? "Not connected" : count === 1 ? "Connected" : `${count} accounts connected`}
        </p>
      </div>
      <button type="button" className={count === 0 ? "button primary" : "button"} onClick={() => void startConnect(integrationId)}>
        {count === 0 ? `Connect ${name}` : `Connect another ${name} account`}
      </button>
    </li>
  );
}

function ConnectionsSection({ kind }: { kind: "calendars" | "tasks" }) {
  const account = useAccount();
  const connections = useConnections();
  const outcome = useConnectOutcome();
  const signedIn = account.status === "signed-in";
  useEffect(() => {
    if (signedIn) void refreshConnections();
  }, [signedIn]);
  const heading = kind === "calendars" ? "Calendars" : "Tasks";
  return (
    <section aria-labelledby={`${kind}-heading`} className="settings-section">
      <h2 id={`${kind}-heading`} className="visually-hidden">
        {heading}
      </h2>
      {!signedIn ? (
        <p>
          {kind === "calendars" ? "Connecting a calendar" : "Connecting a task tracker"} needs an account: <Link href="/app/settings?tab=account">sign in first</Link>.
        </p>
      ) : (
        <ul className="integration-list" aria-label={kind === "calendars" ? "Calendar accounts" : "Task trackers"}>
          {kind === "calendars"
            ? connections.calendars.map((entry) => (
                <IntegrationRow key={entry.provider} integrationId={entry.provider === "google" ? "google-calendar" : "outlook"} count={entry.connectionIds.length} />
              ))
            : (["github", "linear"] as const).map((id) => <IntegrationRow key={id} integrationId={id} count={connections.tickets[id].length} />)}
        </ul>
      )}
      {kind === "calendars" && signedIn && <CalendarChoices />}
      {connections.problem !== null && signedIn && (
        <p className="notice error-text" role="alert">
          {connections.problem}
        </p>
      )}
      {outcome !== null && (
        <p className="notice error-text" role="alert">
          {outcome}
        </p>
      )}
    </section>
  );
}

export const CalendarsTab = () => <ConnectionsSection kind="calendars" />;
export const TasksTab = () => <ConnectionsSection kind="tasks" />;
