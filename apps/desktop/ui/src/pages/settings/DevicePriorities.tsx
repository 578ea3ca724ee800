// Settings > Audio: the input and output devices in the order Brevanto prefers them, reordered by
// drag or by keyboard (Alt+Up/Down, Alt+Home/End on a focused device, or its arrow buttons), and
// "Make system default" for a connected device that is not the default.

import { useEffect, useRef, useState } from "react";
import { audioPriorityCommands, type AudioDevice } from "../../bindings";
import { keyMove, moveEntry, priorityList, type PriorityEntry } from "../../audio/priorities";
import { failedStepText, NO_SOUND_SERVER } from "../../command-errors";
import { errorText, NoticeLine, type Notice } from "./controls";

interface Direction {
  heading: string;
  list: () => Promise<AudioDevice[]>;
  priorities: () => Promise<string[]>;
  save: (ids: string[]) => Promise<null>;
  makeDefault: (id: string) => Promise<null>;
}

const INPUTS: Direction = {
  heading: "Input devices",
  list: audioPriorityCommands.listInputDevices,
  priorities: audioPriorityCommands.getInputPriorities,
  save: audioPriorityCommands.saveInputPriorities,
  makeDefault: audioPriorityCommands.setDefaultInputDevice,
};
const OUTPUTS: Direction = {
  heading: "Output devices",
  list: audioPriorityCommands.listOutputDevices,
  priorities: audioPriorityCommands.getOutputPriorities,
  save: audioPriorityCommands.saveOutputPriorities,
  makeDefault: audioPriorityCommands.setDefaultOutputDevice,
};

type ListState = { status: "loading" } | { status: "error"; message: string } | { status: "ready"; entries: PriorityEntry[] };

/** One list; a listing that fails because no sound server runs is left to the parent, which says so
 * once for both lists (`onNoServer`). */
function PriorityList({ direction, onNoServer }: { direction: Direction; onNoServer: (lacking: boolean) => void }) {
  const [state, setState] = useState<ListState>({ status: "loading" });
  const [notice, setNotice] = useState<Notice>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [attempt, setAttempt] = useState(0);
  const items = useRef<(HTMLLIElement | null)[]>([]);
  const focusAfterMove = useRef<number | null>(null);

  const load = () =>
    Promise.all([direction.list(), direction.priorities()]).then(([devices, priorities]) => priorityList(devices, priorities));
  useEffect(() => {
    let active = true;
    setState({ status: "loading" });
    load().then(
      (entries) => {
        if (!active) return;
        setState({ status: "ready", entries });
        onNoServer(false);
      },
      (error: unknown) => {
        if (!active) return;
        const message = errorText(error);
        setState({ status: "error", message });
        onNoServer(message === NO_SOUND_SERVER);
      },
    );
    return () => {
      active = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);
  useEffect(() => {
    if (focusAfterMove.current === null) return;
    items.current[focusAfterMove.current]?.focus();
    focusAfterMove.current = null;
  });

  if (state.status === "loading") return <p className="muted" role="status">Looking for devices…</p>;
  if (state.status === "error" && state.message === NO_SOUND_SERVER) return null;
  if (state.status === "error")
    return (
      <div role="alert">
        <p className="error-text">Could not list the devices: {state.message}.</p>
        <button type="button" className="button" onClick={() => setAttempt((n) => n + 1)}>
          Try again
        </button>
      </div>
    );
  const entries = state.entries;
  const move = (from: number, to: number) => {
    const next = moveEntry(entries, from, to);
    if (next === entries) return;
    focusAfterMove.current = next.indexOf(entries[from]!);
    setState({ status: "ready", entries: next });
    direction.save(next.map((entry) => entry.id)).then(
      () => setNotice({ kind: "ok", text: "Order saved." }),
      (error: unknown) => {
        setState({ status: "ready", entries });
        setNotice({ kind: "error", text: failedStepText("Could not save the order", error, undefined, errorText) });
      },
    );
  };
  const makeDefault = (entry: PriorityEntry) =>
    direction.makeDefault(entry.id).then(
      () =>
        load().then(
          (fresh) => {
            setState({ status: "ready", entries: fresh });
            setNotice({ kind: "ok", text: `${entry.name} is now the system default.` });
          },
          () => setNotice({ kind: "ok", text: `${entry.name} is now the system default.` }),
        ),
      (error: unknown) => setNotice({ kind: "error", text: `Could not make ${entry.name} the system default: ${errorText(error)}.` }),
    );

  if (entries.length === 0) return <p className="muted">No devices found. Connect one and open this page again.</p>;
  return (
    <>
      <ol className="priority-list" aria-label={direction.heading}>
        {entries.map((entry, index) => (
          <li
            key={entry.id}
            ref={(element) => {
              items.current[index] = element;
            }}
            tabIndex={0}
            draggable
            className={dragged === index ? "priority-item dragging" : "priority-item"}
            aria-label={`${index + 1}. ${entry.name}${entry.connected ? "" : " (not connected)"}${entry.isDefault ? " (system default)" : ""}`}
            aria-describedby="priority-keys"
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget) return;
              const to = keyMove(event.key, event.altKey, index, entries.length);
              if (to === null) return;
              event.preventDefault();
              move(index, to);
            }}
            onDragStart={(event) => {
              setDragged(index);
              event.dataTransfer.effectAllowed = "move";
              event.dataTransfer.setData("text/plain", entry.id);
            }}
            onDragEnd={() => setDragged(null)}
            onDragOver={(event) => {
              if (dragged !== null) event.preventDefault();
            }}
            onDrop={(event) => {
              event.preventDefault();
              if (dragged !== null) move(dragged, index);
              setDragged(null);
            }}
          >
            <span className="priority-rank" aria-hidden="true">
              {index + 1}
            </span>
            <span className="priority-name">
              {entry.name}
              {!entry.connected && <span className="muted"> · not connected</span>}
              {entry.isDefault && <span className="muted"> · system default</span>}
            </span>
            <span className="priority-actions">
              {entry.connected && !entry.isDefault && (
                <button type="button" className="button subtle" onClick={() => void makeDefault(entry)}>
                  Make system default
                </button>
              )}
              <button type="button" className="button subtle icon" aria-label={`Move ${entry.name} up`} disabled={index === 0} onClick={() => move(index, index - 1)}>
                ↑
              </button>
              <button
                type="button"
                className="button subtle icon"
                aria-label={`Move ${entry.name} down`}
                disabled={index === entries.length - 1}
                onClick={() => move(index, index + 1)}
              >
                ↓
              </button>
            </span>
          </li>
        ))}
      </ol>
      <NoticeLine notice={notice} />
    </>
  );
}

export function DevicePriorities() {
  // The lists that failed because no sound server runs; "Try again" lists both anew.
  const [noServer, setNoServer] = useState<Record<string, boolean>>({});
  const [round, setRound] = useState(0);
  const lacking = Object.values(noServer).some(Boolean);
  return (
    <>
      <p className="hint" id="priority-keys">
        Brevanto uses the first connected device of each list. Drag a device, or focus it and press Alt with the arrow keys, to change the order.
      </p>
      {lacking && (
        <div role="alert">
          <p className="error-text">{NO_SOUND_SERVER}.</p>
          <button type="button" className="button" onClick={() => setRound((n) => n + 1)}>
            Try again
          </button>
        </div>
      )}
      {[INPUTS, OUTPUTS].map((direction) => (
        // Kept mounted while hidden, so that "Try again" shows them once their devices are listed.
        <section key={direction.heading} className="field" aria-label={direction.heading} style={lacking ? { display: "none" } : undefined}>
          <h3 className="subheading">{direction.heading}</h3>
          <PriorityList
            key={round}
            direction={direction}
            onNoServer={(lack) => setNoServer((known) => (known[direction.heading] === lack ? known : { ...known, [direction.heading]: lack }))}
          />
        </section>
      ))}
    </>
  );
}
