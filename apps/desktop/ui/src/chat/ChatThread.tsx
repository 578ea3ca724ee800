// A conversation's thread and its box: the questions, the answers rendered from Markdown as elements,
// each tool call as one collapsed line, the answer being streamed with "Stop", and for a meeting's
// conversation "Propose as the meeting's note" under each Markdown block.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLiveQuery } from "../data/db";
import { useSettings } from "../data/settings";
import { llmChoice } from "../llm/complete";
import { MarkdownView } from "../notes/MarkdownView";
import { chatRunDeps } from "./bridge-deps";
import { ChatDictation } from "./ChatDictation";
import { ProposeBlock } from "./ProposeBlock";
import { answerQuestion } from "./run";
import { createConversation, MESSAGES_SQL, messageParts, titleFromQuestion, type MessageRow } from "./store";

function metadata(row: MessageRow): { error?: unknown; stopped?: unknown } {
  try {
    const parsed: unknown = JSON.parse(row.metadata_json);
    return typeof parsed === "object" && parsed !== null ? (parsed as { error?: unknown; stopped?: unknown }) : {};
  } catch {
    return {};
  }
}

function ToolLines({ row }: { row: MessageRow }) {
  return (
    <>
      {messageParts(row).map((part) =>
        part.type === "tool-result" ? (
          <details key={part.id} className={part.isError ? "chat-tool failed" : "chat-tool"}>
            <summary>{part.line}</summary>
            <pre>{part.text}</pre>
          </details>
        ) : null,
      )}
    </>
  );
}

function Answer({ row, live, sessionId }: { row: MessageRow; live: string | undefined; sessionId: string | null }) {
  const streaming = row.status === "streaming";
  const text = streaming ? (live ?? "") : row.content;
  const meta = metadata(row);
  const fenceAction = sessionId !== null && !streaming ? (code: string) => <ProposeBlock sessionId={sessionId} markdown={code} /> : undefined;
  let after: ReactNode = null;
  if (streaming && live === undefined) after = <p className="muted">This answer was interrupted.</p>;
  else if (streaming && text === "") after = <p className="muted" role="status">Thinking…</p>;
  else if (row.status === "error")
    after = (
      <p className="error-text" role="alert">
        {typeof meta.error === "string" ? meta.error : "The answer failed."}
      </p>
    );
  else if (meta.stopped === true) after = <p className="muted">Stopped.</p>;
  if (text === "" && after === null) return null;
  return (
    <div className="chat-message assistant" aria-busy={streaming}>
      {text !== "" && <MarkdownView markdown={text} label="Answer" fenceAction={fenceAction} />}
      {after}
    </div>
  );
}

export interface ChatThreadProps {
  groupId: string | null;
  /** The meeting of the conversation; null for a conversation over all meetings. */
  sessionId: string | null;
  /** A conversation made by the first question. */
  onCreated?: (groupId: string) => void;
  placeholder: string;
}

export function ChatThread({ groupId, sessionId, onCreated, placeholder }: ChatThreadProps) {
  const [settings] = useSettings();
  const messages = useLiveQuery<MessageRow>(MESSAGES_SQL, [groupId ?? ""]);
  const [draft, setDraft] = useState("");
  const [live, setLive] = useState<Record<string, string>>({});
  const [running, setRunning] = useState<AbortController | null>(null);
  // From a run's end until the thread reads its answers stored: the streamed text stays in their place.
  const [settling, setSettling] = useState(false);
  // Answers left "streaming" before this run began were interrupted (the app ended during them).
  const interrupted = useRef<ReadonlySet<string>>(new Set());
  const ofThisRun = (row: MessageRow) => row.status === "streaming" && !interrupted.current.has(row.id);
  const [notice, setNotice] = useState<string | null>(null);
  const log = useRef<HTMLDivElement>(null);
  const rows = messages.status === "ready" ? messages.rows : [];
  // The conversation scrolls in its own box to the newest words; the page around it stays where the
  // user put it (an element's scrollIntoView would move every scrolling ancestor, the page too).
  useEffect(() => {
    const box = log.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [rows.length, live]);
  const streamingLeft = rows.some(ofThisRun);
  useEffect(() => {
    if (!settling || streamingLeft) return;
    setSettling(false);
    setLive({});
  }, [settling, streamingLeft]);
  // The answer stops when the thread goes away.
  const runningRef = useRef(running);
  runningRef.current = running;
  useEffect(() => () => runningRef.current?.abort(), []);

  const send = async () => {
    const question = draft.trim();
    if (question === "" || running || settings.status !== "ready") return;
    // Without a model nothing is stored, not even a new conversation.
    const choice = llmChoice(settings.document);
    if ("missing" in choice) {
      setNotice(choice.missing);
      return;
    }
    const controller = new AbortController();
    setRunning(controller);
    setSettling(false);
    setLive({});
    interrupted.current = new Set(rows.filter((row) => row.status === "streaming").map((row) => row.id));
    setNotice(null);
    try {
      let id = groupId;
      if (id === null) {
        id = await createConversation(titleFromQuestion(question), sessionId);
        onCreated?.(id);
      }
      setDraft("");
      await answerQuestion(
        {
          groupId: id,
          sessionId,
          question,
          document: settings.document,
          signal: controller.signal,
          onText: (messageId, text) => setLive((shown) => ({ ...shown, [messageId]: text })),
        },
        chatRunDeps(settings.document),
      );
    } catch (error) {
      setNotice(error instanceof Error ? error.message : String(error));
    } finally {
      setRunning(null);
      setSettling(true);
    }
  };

  return (
    <div className="chat-thread">
      <div ref={log} className="chat-messages" role="log" aria-label="Conversation">
        {messages.status === "error" && <p className="error-text" role="alert">Could not read the conversation: {messages.message}</p>}
        {rows.map((row) => {
          if (row.role === "user")
            return (
              <div key={row.id} className="chat-message user">
                <p>{row.content}</p>
              </div>
            );
          if (row.role === "tool") return <ToolLines key={row.id} row={row} />;
          return <Answer key={row.id} row={row} live={(running || settling) && ofThisRun(row) ? (live[row.id] ?? "") : undefined} sessionId={sessionId} />;
        })}
      </div>
      {notice && (
        <p className="error-text" role="alert">
          {notice}
        </p>
      )}
      <form
        className="chat-box"
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <textarea
          aria-label="Message"
          placeholder={placeholder}
          value={draft}
          rows={2}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey) {
              event.preventDefault();
              void send();
            }
          }}
        />
        <div className="chat-box-actions">
          <ChatDictation onText={(text) => setDraft((current) => (current.trim() === "" ? text : `${current.trimEnd()} ${text}`))} />
          {running ? (
            <button type="button" className="button" onClick={() => running.abort()}>
              Stop
            </button>
          ) : (
            <button type="submit" className="button primary" disabled={draft.trim() === "" || settings.status !== "ready"}>
              Send
            </button>
          )}
        </div>
      </form>
    </div>
  );
}
