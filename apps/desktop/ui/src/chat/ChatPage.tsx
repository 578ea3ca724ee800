// "/app/chat": the conversations over all meetings (and those of single meetings, by their meeting's
// title), one open beside the list, renamed and deleted here.

import { useState } from "react";
import { failedStepText } from "../command-errors";
import { useLiveQuery } from "../data/db";
import { formatWhen, useDatePrefs } from "../data/dates";
import { sessionTitle } from "../data/sessions";
import { useAppLock } from "../lock/shared";
import { chatPath, navigate, sessionPath } from "../routes";
import { Link } from "../components/Link";
import { ChatThread } from "./ChatThread";
import { CONVERSATIONS_SQL, deleteConversation, renameConversation, type ConversationRow } from "./store";

function conversationTitle(row: ConversationRow): string {
  return row.title.trim() === "" ? "New conversation" : row.title;
}

function ConversationHeader({ row }: { row: ConversationRow }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = (step: Promise<void>, after: () => void) =>
    step.then(after, (reason: unknown) => setError(failedStepText("That did not work", reason)));
  return (
    <header className="chat-header">
      {renaming === null ? (
        <h2>{conversationTitle(row)}</h2>
      ) : (
        <form
          className="chat-rename"
          onSubmit={(event) => {
            event.preventDefault();
            if (renaming.trim() !== "") void run(renameConversation(row.id, renaming.trim()), () => setRenaming(null));
          }}
        >
          <input aria-label="Conversation title" value={renaming} autoFocus maxLength={200} onChange={(event) => setRenaming(event.target.value)} />
          <button type="submit" className="button primary" disabled={renaming.trim() === ""}>
            Save
          </button>
          <button type="button" className="button subtle" onClick={() => setRenaming(null)}>
            Cancel
          </button>
        </form>
      )}
      {row.session_id && (
        <p className="muted">
          About <Link href={sessionPath(row.session_id)}>{sessionTitle(row.session_title ?? "")}</Link>
        </p>
      )}
      <div className="form-actions">
        {renaming === null && (
          <button type="button" className="button subtle" onClick={() => setRenaming(row.title)}>
            Rename
          </button>
        )}
        {confirming ? (
          <>
            <span>Delete this conversation?</span>
            <button type="button" className="button danger" onClick={() => void run(deleteConversation(row.id), () => navigate(chatPath(null), { replace: true }))}>
              Delete
            </button>
            <button type="button" className="button subtle" onClick={() => setConfirming(false)}>
              Keep it
            </button>
          </>
        ) : (
          <button type="button" className="button subtle" onClick={() => setConfirming(true)}>
            Delete
          </button>
        )}
      </div>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </header>
  );
}

export function ChatPage({ conversationId }: { conversationId: string | null }) {
  const dates = useDatePrefs();
  const conversations = useLiveQuery<ConversationRow>(CONVERSATIONS_SQL);
  const locked = useLiveQuery<{ id: string }>("SELECT id FROM sessions WHERE locked = 1 AND deleted_at IS NULL");
  const lock = useAppLock();
  // A conversation made by its first question keeps its thread (and the answer under way).
  const [fresh, setFresh] = useState({ count: 0, created: null as string | null });
  const threadKey = conversationId === null || conversationId === fresh.created ? `fresh-${fresh.count}` : conversationId;
  const rows = conversations.status === "ready" ? conversations.rows : [];
  const open = conversationId === null ? null : (rows.find((row) => row.id === conversationId) ?? null);
  const lockedIds = new Set(locked.status === "ready" ? locked.rows.map((row) => row.id) : []);
  const withheld = open?.session_id ? lockedIds.has(open.session_id) && !lock.unlockedNotes.has(open.session_id) : false;
  return (
    <main className="page chat-page">
      <header className="page-header">
        <h1>Chat</h1>
        <p className="muted">{"Ask the language model of Settings > AI about your meetings."}</p>
      </header>
      <div className="chat-layout">
        <nav className="chat-list" aria-label="Conversations">
          <button
            type="button"
            className="button"
            onClick={() => {
              setFresh((now) => ({ count: now.count + 1, created: null }));
              navigate(chatPath(null));
            }} aria-current={conversationId === null ? "page" : undefined}>
            New conversation
          </button>
          {conversations.status === "error" && <p className="error-text">Could not read the conversations: {conversations.message}</p>}
          <ul>
            {rows.map((row) => (
              <li key={row.id}>
                <Link href={chatPath(row.id)} current={row.id === conversationId}>
                  <span className="chat-list-title">{conversationTitle(row)}</span>
                  <span className="muted">
                    {row.session_id ? `${sessionTitle(row.session_title ?? "")} · ` : ""}
                    {formatWhen(row.updated_at, dates)}
                  </span>
                </Link>
              </li>
            ))}
          </ul>
        </nav>
        <section className="panel chat-panel" aria-label="Conversation">
          {conversationId !== null && conversations.status === "ready" && !open && <p className="muted">This conversation does not exist or was deleted.</p>}
          {open && <ConversationHeader key={open.id} row={open} />}
          {withheld && <p className="notice-box">This meeting is locked. Unlock it on its page to read this conversation.</p>}
          {(conversationId === null || conversationId === fresh.created || (open && !withheld)) && (
            <ChatThread
              key={threadKey}
              groupId={conversationId}
              sessionId={open?.session_id ?? null}
              onCreated={(id) => {
                setFresh((now) => ({ ...now, created: id }));
                navigate(chatPath(id), { replace: true });
              }}
              placeholder="Ask about your meetings"
            />
          )}
        </section>
      </div>
    </main>
  );
}
