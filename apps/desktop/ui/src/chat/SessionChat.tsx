// The session page's chat: the meeting's own conversation, made with its first question (the thread
// stays mounted when it is made, so that the answer under way goes on).

import { useLiveQuery } from "../data/db";
import { ChatThread } from "./ChatThread";
import { SESSION_CONVERSATION_SQL } from "./store";

export function SessionChat({ sessionId }: { sessionId: string }) {
  const found = useLiveQuery<{ id: string }>(SESSION_CONVERSATION_SQL, [sessionId]);
  const groupId = found.status === "ready" ? (found.rows[0]?.id ?? null) : undefined;
  return (
    <section className="panel session-chat" aria-labelledby="session-chat-heading">
      <div className="panel-header">
        <h2 id="session-chat-heading">Chat</h2>
      </div>
      {found.status === "error" && <p className="error-text">Could not read the conversation: {found.message}</p>}
      {groupId !== undefined && <ChatThread groupId={groupId} sessionId={sessionId} placeholder="Ask about this meeting" />}
    </section>
  );
}
