import { describe, expect, it } from "vitest";
import type { DbBridge } from "../data/db";
import { normalizeDocument } from "../data/settings";
import type { TurnAnswer, TurnRequest } from "../llm/chat-turn";
import { CancelledError, ProviderStatusError } from "../llm/errors";
import { ANSWER_WITHOUT_TOOLS, answerQuestion, historyMessages, withContext, type RunDeps } from "./run";
import type { MessageRow } from "./store";
import type { ToolDeps } from "./tools";

/** A conversation's messages kept in memory: the inserts and updates the store makes. */
function memoryDb(rows: MessageRow[] = []): DbBridge & { rows: MessageRow[] } {
  const write = (sql: string, params: unknown[]) => {
    if (sql.startsWith("INSERT INTO main.chat_messages")) {
      const [id, , , role, content, parts_json, status, metadata_json] = params as string[];
      rows.push({ id: id!, role: role!, content: content!, parts_json: parts_json!, status: status!, metadata_json: metadata_json!, created_at: "" });
    } else if (sql.startsWith("UPDATE main.chat_messages")) {
      const [content, parts_json, status, metadata_json, id] = params as string[];
      Object.assign(rows.find((row) => row.id === id)!, { content, parts_json, status, metadata_json });
    }
  };
  return {
    rows,
    execute: async (sql, params) => (sql.startsWith("SELECT id, role") ? rows.map((row) => ({ ...row })) : (write(sql, params), [])),
    executeTransaction: async (statements) => statements.map((statement) => (write(statement.sql, statement.params as unknown[]), 1)),
    subscribe: async () => ({ id: "" }),
    unsubscribe: async () => null,
    channel: () => ({}) as never,
  };
}

const tools: ToolDeps = {
  listMeetings: async () => ({ meetings: [], pagination: { offset: 0, limit: 20, returned: 0, total: 0, next_offset: null } }),
  getMeeting: async () => Promise.reject("unused"),
  getMeetingTranscript: async () => Promise.reject("unused"),
  getRecurringMeetingHistory: async () => Promise.reject("unused"),
  search: async () => Promise.reject("unused"),
  render: async () => "",
  lockedAmong: async () => new Set(),
  sessionContext: async () => Promise.reject("unused"),
};

const document = normalizeDocument({ ai: { current_llm_provider: "openai", current_llm_model: "m" } });

function runDeps(db: DbBridge, turn: (request: TurnRequest) => Promise<TurnAnswer>): RunDeps {
  return {
    db,
    turn: (request, onKey) => (onKey("sk-key"), turn(request)),
    tools,
    context: { db, render: async (tpl) => ("chatSystem" in tpl ? "SYSTEM" : "CONTEXT"), renderSegments: async () => [] },
  };
}

describe("one answer", () => {
  it("runs at most eight tool rounds, then asks for an answer without tools; every round is stored", async () => {
    const db = memoryDb();
    const requests: TurnRequest[] = [];
    let round = 0;
    await answerQuestion(
      { groupId: "g", sessionId: null, question: "What did we plan?", document },
      runDeps(db, async (request) => {
        requests.push(request);
        round++;
        return request.noMoreTools ? { text: "Done.", toolCalls: [] } : { text: "", toolCalls: [{ id: `c${round}`, name: "list_meetings", arguments: "{}", input: {} }] };
      }),
    );
    expect(requests).toHaveLength(9);
    expect(requests.slice(0, 8).every((request) => !request.noMoreTools)).toBe(true);
    expect(requests[8]!.noMoreTools).toBe(true);
    expect(requests[8]!.messages.at(-1)).toEqual({ role: "user", text: ANSWER_WITHOUT_TOOLS });
    expect(requests[8]!.messages.filter((message) => message.role === "tool")).toHaveLength(8);
    expect(requests[0]!.system).toBe("SYSTEM");
    expect(db.rows.map((row) => `${row.role}:${row.status}`)).toEqual(["user:ready", ...Array(8).fill(["assistant:ready", "tool:ready"]).flat(), "assistant:ready"]);
    expect(db.rows.at(-1)!.content).toBe("Done.");
    expect(JSON.parse(db.rows[2]!.parts_json)[0]).toMatchObject({ type: "tool-result", id: "c1", line: "Looked up 0 meetings", isError: false });
  });

  it.each([
    { name: "a refused key", failure: new ProviderStatusError(401, "sk-key"), status: "error", metadata: { error: "The model provider refused the API key. Check it in Settings > AI." } },
    { name: "a stop", failure: new CancelledError(), status: "ready", metadata: { stopped: true } },
  ])("keeps what streamed before $name", async ({ failure, status, metadata }) => {
    const db = memoryDb();
    await answerQuestion(
      { groupId: "g", sessionId: null, question: "Q", document },
      runDeps(db, async (request) => {
        request.onText?.("Partial");
        throw failure;
      }),
    );
    const answer = db.rows.at(-1)!;
    expect([answer.role, answer.status, answer.content, JSON.parse(answer.metadata_json)]).toEqual(["assistant", status, "Partial", metadata]);
  });

  it("refuses to start without a chosen model", async () => {
    const db = memoryDb();
    await expect(answerQuestion({ groupId: "g", sessionId: null, question: "Q", document: normalizeDocument({}) }, runDeps(db, async () => ({ text: "", toolCalls: [] })))).rejects.toThrow(
      "Choose a language model in Settings > AI.",
    );
    expect(db.rows).toEqual([]);
  });
});

describe("the history sent", () => {
  const row = (id: string, role: string, content: string, parts: unknown[] = []): MessageRow => ({ id, role, content, parts_json: JSON.stringify(parts), status: "ready", metadata_json: "{}", created_at: "" });

  it("leaves out calls whose results were never stored, and empty answers", () => {
    const rows = [
      row("1", "user", "First"),
      row("2", "assistant", "", [{ type: "tool-call", id: "a", name: "list_meetings", arguments: "{}" }, { type: "tool-call", id: "b", name: "get_meeting", arguments: '{"meeting_id":"m"}' }]),
      row("3", "tool", "", [{ type: "tool-result", id: "a", name: "list_meetings", text: "[]", isError: false, line: "" }]),
      row("4", "assistant", "Answer"),
      row("5", "user", "Second"),
      // stopped between the calls and their results
      row("6", "assistant", "", [{ type: "tool-call", id: "c", name: "list_meetings", arguments: "{}" }]),
      row("7", "assistant", ""),
    ];
    expect(historyMessages(rows)).toEqual([
      { role: "user", text: "First" },
      { role: "assistant", text: "", toolCalls: [{ id: "a", name: "list_meetings", arguments: "{}", input: {} }] },
      { role: "tool", results: [{ id: "a", name: "list_meetings", text: "[]", isError: false }] },
      { role: "assistant", text: "Answer", toolCalls: [] },
      { role: "user", text: "Second" },
    ]);
  });

  it("opens the conversation with the meeting's context, before its first question only", () => {
    const messages = withContext(
      [
        { role: "user", text: "One" },
        { role: "assistant", text: "A", toolCalls: [] },
        { role: "user", text: "Two" },
      ],
      "<context>\n</context>",
    );
    expect(messages.map((message) => ("text" in message ? message.text : ""))).toEqual(["<context>\n</context>\n\nOne", "A", "Two"]);
  });
});
