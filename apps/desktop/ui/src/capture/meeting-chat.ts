// The meeting application's chat, kept with the session while a recording runs: every 15 s the
// messages the detect plugin reads from the meeting window are merged, by conversation and message
// id, into the session's one "meeting_chat" document (Markdown, one line per message). The messages
// are other people's words: they go into that document only, never into a log.

import type { MeetingCapturedChatMessage, MeetingChatCaptureResult } from "../bindings";
import { detectCommands } from "../bindings";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { SESSION_WORKSPACE_SQL } from "../data/workspace";
import { withSessionLock } from "./session-lock";

export const CHAT_CAPTURE_MS = 15_000;

export interface ChatMessage {
  contextId: string;
  id: string;
  sender: string | null;
  timestamp: string | null;
  text: string;
}

const keyOf = (contextId: string, id: string) => `${contextId}\u0000${id}`;

/**
 * The kept messages with the captured ones not kept yet, each in its place: after the captured message
 * before it, or (when it comes first) before the next captured one already kept; a conversation new to
 * the document goes at its end. A repeat changes nothing, and empty texts are left out.
 */
export function mergeChat(kept: ChatMessage[], captured: MeetingChatCaptureResult): ChatMessage[] {
  const contextId = captured.contextId ?? "";
  const messages = captured.messages.filter((message) => message.text.trim() !== "");
  const merged = [...kept];
  const place = (id: string) => merged.findIndex((message) => message.contextId === contextId && message.id === id);
  const seen = new Set(kept.map((message) => keyOf(message.contextId, message.id)));
  // Where the previous captured message stands in `merged`.
  let previous = -1;
  messages.forEach((message, index) => {
    if (seen.has(keyOf(contextId, message.id))) {
      previous = place(message.id);
      return;
    }
    seen.add(keyOf(contextId, message.id));
    let at = previous + 1;
    if (previous < 0) {
      const next = messages.slice(index + 1).find((later) => place(later.id) >= 0);
      at = next ? place(next.id) : merged.length;
    }
    merged.splice(at, 0, chatMessage(contextId, message));
    previous = at;
  });
  return merged;
}

function chatMessage(contextId: string, message: MeetingCapturedChatMessage): ChatMessage {
  return { contextId, id: message.id, sender: message.sender, timestamp: message.timestamp, text: message.text };
}

/** Markdown: one line per message, "**sender** (time): text", characters of Markdown escaped. */
export function chatMarkdown(messages: ChatMessage[]): string {
  const escape = (text: string) => text.replace(/\s+/g, " ").trim().replace(/([\\`*_[\]<>#|])/g, "\\$1");
  return messages
    .map((message) => {
      const sender = `**${escape(message.sender?.trim() || "Someone")}**`;
      const time = message.timestamp?.trim() ? ` (${escape(message.timestamp)})` : "";
      return `- ${sender}${time}: ${escape(message.text)}`;
    })
    .join("\n");
}

interface ChatRow extends Record<string, unknown> {
  id: string;
  generation_metadata_json: string;
}

function keptMessages(row: ChatRow | undefined): ChatMessage[] {
  if (!row) return [];
  try {
    const parsed = JSON.parse(row.generation_metadata_json) as { messages?: unknown };
    return Array.isArray(parsed.messages) ? (parsed.messages as ChatMessage[]) : [];
  } catch {
    return [];
  }
}

/** Merges one capture into the session's chat document; answers how many messages are new. */
export async function storeChatCapture(sessionId: string, captured: MeetingChatCaptureResult, db: DbBridge = bridgeDb): Promise<number> {
  if (captured.messages.length === 0) return 0;
  return withSessionLock(sessionId, async () => {
    const [row] = await execute<ChatRow>(
      "SELECT id, generation_metadata_json FROM session_documents WHERE session_id = ? AND kind = 'meeting_chat' AND deleted_at IS NULL ORDER BY created_at LIMIT 1",
      [sessionId],
      db,
    );
    const kept = keptMessages(row);
    const merged = mergeChat(kept, captured);
    const added = merged.length - kept.length;
    if (added === 0) return 0;
    // The messages themselves are kept beside the text, so that the next merge knows their ids.
    const metadata = JSON.stringify({ messages: merged });
    if (row) {
      await execute(
        "UPDATE main.session_documents SET body = ?, generation_metadata_json = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
        [chatMarkdown(merged), metadata, row.id],
        db,
      );
    } else {
      await execute(
        "INSERT INTO main.session_documents (id, workspace_id, session_id, kind, title, body_format, body, generation_metadata_json, sort_order) " +
          `VALUES (?, ${SESSION_WORKSPACE_SQL}, ?, 'meeting_chat', 'Meeting chat', 'markdown', ?, ?, 2)`,
        [crypto.randomUUID(), sessionId, sessionId, chatMarkdown(merged), metadata],
        db,
      );
    }
    return added;
  });
}

export interface ChatCaptureDeps {
  capture: () => Promise<MeetingChatCaptureResult>;
  store: (sessionId: string, captured: MeetingChatCaptureResult) => Promise<number>;
  every: (ms: number, tick: () => void) => () => void;
}

const bridgeChatDeps: ChatCaptureDeps = {
  capture: detectCommands.captureMeetingChatMessages,
  store: (sessionId, captured) => storeChatCapture(sessionId, captured),
  every: (ms, tick) => {
    const timer = setInterval(tick, ms);
    return () => clearInterval(timer);
  },
};

/** Reads the chat into `sessionId` now and every 15 s until the function it gives is called. */
export function captureChatWhileRecording(sessionId: string, deps: ChatCaptureDeps = bridgeChatDeps): () => void {
  let running = false;
  const tick = () => {
    if (running) return;
    running = true;
    deps
      .capture()
      .then((captured) => deps.store(sessionId, captured))
      // Only the failure's kind is logged: the command's text may quote the meeting window.
      .catch((reason: unknown) => console.warn("[meeting chat] the chat was not read:", reason instanceof Error ? reason.name : "command failed"))
      .finally(() => {
        running = false;
      });
  };
  tick();
  return deps.every(CHAT_CAPTURE_MS, tick);
}
