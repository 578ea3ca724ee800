// "Invite teammates" in the recording controls of an enrolled device: the panel of the team's members
// with each one's invite state; chosen members are invited to record their side of this call.

import { useEffect, useMemo, useState } from "react";
import { brevantoCommands } from "../bindings";
import { InvitePanel, memberRows, type InvitePanelState } from "./invite-panel";

/** Whether this computer belongs to a team that accepts it, read once. */
export function useTeamJoined(): boolean {
  const [joined, setJoined] = useState(false);
  useEffect(() => {
    let live = true;
    brevantoCommands.status().then(
      (answer) => live && setJoined(answer.status === "ok" && answer.data.enrolled && !answer.data.blocked),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return joined;
}

const STATUS_WORDS: Record<string, string> = { pending: "invited", accepted: "accepted", declined: "declined", cancelled: "cancelled", expired: "expired", busy: "busy in another call" };

function InviteList({ panel, state }: { panel: InvitePanel; state: InvitePanelState }) {
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const rows = useMemo(() => memberRows(state.members ?? [], state.statuses), [state.members, state.statuses]);
  const choosable = rows.filter((row) => row.selectable && chosen.has(row.member.user_id)).map((row) => row.member.user_id);
  const send = async () => {
    if (await panel.invite(choosable)) setChosen(new Set());
  };
  if (state.members === null) return <p className="muted" role="status">Reading your team…</p>;
  if (rows.length === 0) return <p className="muted">Your team has no other members yet.</p>;
  return (
    <>
      <ul className="invite-list" aria-label="Teammates">
        {rows.map(({ member, status, selectable }) => (
          <li key={member.user_id} className="invite-row">
            <label>
              <input
                type="checkbox"
                disabled={!selectable}
                checked={selectable && chosen.has(member.user_id)}
                onChange={(event) => {
                  const next = new Set(chosen);
                  if (event.target.checked) next.add(member.user_id);
                  else next.delete(member.user_id);
                  setChosen(next);
                }}
              />
              <span className="invite-name">{member.user_name}</span>
              <span className="muted"> · {member.device_name}</span>
            </label>
            <span className="invite-state" data-status={status ?? (member.recording ? "recording" : "")}>
              {status !== null ? (STATUS_WORDS[status] ?? status) : member.recording ? "recording" : member.online ? "online" : ""}
            </span>
          </li>
        ))}
      </ul>
      <div className="form-actions">
        <button type="button" className="button primary" disabled={choosable.length === 0 || state.sending} onClick={() => void send()}>
          {state.sending ? "Inviting…" : "Invite"}
        </button>
      </div>
    </>
  );
}

export function InviteTeammates({ sessionId }: { sessionId: string }) {
  const panel = useMemo(() => new InvitePanel(sessionId), [sessionId]);
  const [state, setState] = useState(panel.state);
  const [open, setOpen] = useState(false);
  useEffect(() => panel.subscribe(setState), [panel]);
  useEffect(() => {
    if (!open) return;
    panel.open();
    return () => panel.close();
  }, [panel, open]);
  return (
    <div className="invite-teammates">
      <button type="button" className="button" aria-expanded={open} onClick={() => setOpen(!open)}>
        Invite teammates
      </button>
      {open && (
        <section className="notice-box invite-panel" aria-label="Invite teammates">
          <p className="hint">Invited teammates record their side of this call; nothing is recorded on their computer unless they accept.</p>
          <InviteList panel={panel} state={state} />
          {state.error && (
            <p className="error-text" role="alert">
              {state.error}
            </p>
          )}
        </section>
      )}
    </div>
  );
}
