// The session's "Attachments": files added from a file input or dropped on the panel, listed from the
// session's attachments folder beside their records. Images show inside the app through the asset
// URL; every other file opens with the desktop's own program (in a browser tab: in a new tab when the
// browser shows its kind, else as a download).

import { useCallback, useEffect, useRef, useState, type DragEvent } from "react";
import { fsSyncCommands, opener2Commands, type AttachmentInfo } from "../../bindings";
import { assetUrl } from "../../bridge";
import { openInBrowser, usesBrowserForms } from "../../browser-files";
import { okOrThrow, userErrorText } from "../../command-errors";
import { executeTransaction, useLiveQuery } from "../../data/db";
import { uuidV4 } from "../../ids";
import {
  ATTACHMENT_ROWS_SQL,
  attachFile,
  joinAttachments,
  missingFileText,
  removeAttachment,
  type AttachmentDeps,
  type AttachmentEntry,
  type AttachmentRow,
  type PickedFile,
} from "../../vault/attachments";
import { pageBridgeKind } from "../../upload-limit";
import { touchesSessionAttachments, useVaultFileChanges } from "../../vault/file-changes";
import { formatSize } from "../../vault/recording";
import "./session-files.css";

const bridgeAttachments: AttachmentDeps = {
  save: fsSyncCommands.attachmentSave,
  remove: fsSyncCommands.attachmentRemove,
  transaction: executeTransaction,
  newId: uuidV4,
};

function picked(file: File): PickedFile {
  return { name: file.name, type: file.type, size: file.size, bytes: async () => new Uint8Array(await file.arrayBuffer()) };
}

type Files = { status: "loading" } | { status: "ready"; files: AttachmentInfo[] } | { status: "error"; message: string };

function AttachmentItem({ entry, onOpen, onRemove, busy }: { entry: AttachmentEntry; onOpen: () => void; onRemove: () => void; busy: boolean }) {
  return (
    <li className="attachment">
      {entry.image && entry.file ? (
        <button type="button" className="attachment-preview" onClick={onOpen} aria-label={`Open ${entry.name}`}>
          <img src={assetUrl(entry.file.path)} alt={entry.name} loading="lazy" />
        </button>
      ) : (
        <span className="attachment-icon" aria-hidden="true">
          {entry.file?.extension ? entry.file.extension.slice(0, 4).toUpperCase() : "FILE"}
        </span>
      )}
      <div className="attachment-text">
        {entry.file ? (
          <button type="button" className="link-button attachment-name" onClick={onOpen}>
            {entry.name}
          </button>
        ) : (
          <span className="attachment-name">{entry.name}</span>
        )}
        <span className="muted attachment-detail">
          {entry.file === null ? missingFileText(entry.row) : entry.row ? formatSize(entry.row.size_bytes) : "Added outside Brevanto"}
        </span>
      </div>
      <button type="button" className="button subtle" disabled={busy} onClick={onRemove} aria-label={`Remove ${entry.name}`}>
        Remove
      </button>
    </li>
  );
}

export function Attachments({ sessionId }: { sessionId: string }) {
  const rows = useLiveQuery<AttachmentRow & Record<string, unknown>>(ATTACHMENT_ROWS_SQL, [sessionId]);
  const [files, setFiles] = useState<Files>({ status: "loading" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const [generation, setGeneration] = useState(0);
  const refresh = useCallback(() => setGeneration((n) => n + 1), []);
  useVaultFileChanges(touchesSessionAttachments(sessionId), refresh);

  useEffect(() => {
    let active = true;
    fsSyncCommands.attachmentList(sessionId).then(
      (list) => active && setFiles({ status: "ready", files: list }),
      (reason: unknown) => active && setFiles({ status: "error", message: userErrorText(reason) }),
    );
    return () => {
      active = false;
    };
  }, [sessionId, generation]);

  const add = async (chosen: File[]) => {
    if (chosen.length === 0) return;
    setBusy(true);
    setError(null);
    const failures: string[] = [];
    for (const file of chosen) {
      try {
        await attachFile(sessionId, picked(file), pageBridgeKind(), bridgeAttachments);
      } catch (reason) {
        failures.push(reason instanceof Error ? reason.message : userErrorText(reason));
      }
    }
    setError(failures.length > 0 ? failures.join(" ") : null);
    setBusy(false);
    refresh();
  };

  const remove = async (entry: AttachmentEntry) => {
    setBusy(true);
    setError(null);
    try {
      await removeAttachment(sessionId, entry, bridgeAttachments);
    } catch (reason) {
      setError(`${entry.name} was not removed: ${userErrorText(reason)}`);
    }
    setBusy(false);
    refresh();
  };

  const open = (entry: AttachmentEntry) => {
    if (!entry.file) return;
    setError(null);
    const file = entry.file;
    void usesBrowserForms().then((browser) => {
      if (browser) return void openInBrowser(file.path, entry.name);
      okOrThrow(opener2Commands.openPath(file.path, null)).catch((reason: unknown) => setError(`${entry.name} could not be opened: ${userErrorText(reason)}`));
    });
  };

  const onDrop = (event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    setDragging(false);
    void add([...event.dataTransfer.files]);
  };

  const entries = rows.status === "ready" && files.status === "ready" ? joinAttachments(rows.rows, files.files) : [];
  return (
    <section
      className={dragging ? "panel attachments-panel dragging" : "panel attachments-panel"}
      aria-labelledby="attachments-heading"
      onDragOver={(event) => {
        if (![...event.dataTransfer.types].includes("Files")) return;
        event.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <div className="panel-header">
        <h2 id="attachments-heading">Attachments</h2>
        <button type="button" className="button subtle" disabled={busy} onClick={() => input.current?.click()}>
          Add files…
        </button>
        <input
          ref={input}
          type="file"
          multiple
          className="visually-hidden"
          aria-label="Add files"
          tabIndex={-1}
          onChange={(event) => {
            const chosen = [...(event.target.files ?? [])];
            event.target.value = "";
            void add(chosen);
          }}
        />
      </div>
      {(rows.status === "loading" || files.status === "loading") && <p className="muted" role="status">Loading the attachments…</p>}
      {rows.status === "error" && <p className="error-text" role="alert">Could not read the attachments: {rows.message}</p>}
      {files.status === "error" && <p className="error-text" role="alert">Could not list the attachment files: {files.message}</p>}
      {entries.length > 0 ? (
        <ul className="attachment-list" aria-label="Attached files">
          {entries.map((entry) => (
            <AttachmentItem key={entry.key} entry={entry} busy={busy} onOpen={() => open(entry)} onRemove={() => void remove(entry)} />
          ))}
        </ul>
      ) : (
        rows.status === "ready" && files.status === "ready" && <p className="hint">Drop files here, or add them with the button, to keep them with this session.</p>
      )}
      {busy && <p className="muted" role="status">Working…</p>}
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
