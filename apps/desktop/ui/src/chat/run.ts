// One answer of the chat: the question is stored, the conversation so far (opened, for a meeting's
// conversation, by the meeting's context block) goes to the model with the tools, each round of tool
// calls is run and stored, and after at most eight rounds the model is asked to answer without tools.

import type { SettingsDocument } from "../data/settings";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { chatTurn, type ToolResult, type TurnAnswer, type TurnMessage, type TurnRequest } from "../llm/chat-turn";
import { bridgeCompletionDeps, llmChoice } from "../llm/complete";
import { CancelledError, failureSentence } from "../llm/errors";
import type { ToolCall } from "../llm/tool-calls";
import { chatSystemPrompt, contextBlock, type ContextDeps } from "./context";
import { addMessage, finishMessage, MESSAGES_SQL, messageParts, type MessagePart, type MessageRow } from "./store";
import { CHAT_TOOLS, MAX_TOOL_ROUNDS, runTool, type ToolDeps } from "./tools";

export const ANSWER_WITHOUT_TOOLS = "You have used every tool call this answer may make. Answer now from what you found, without calling a tool.";

export interface RunDeps {
  db: DbBridge;
  turn: (request: TurnRequest, onKey: (key: string) => void) => Promise<TurnAnswer>;
  tools: ToolDeps;
  context: ContextDeps;
}

export interface AnswerRequest {
  groupId: string;
  /** The meeting of the conversation; null for one over all meetings. */
  sessionId: string | null;
  question: string;
  document: SettingsDocument;
  /** The text of the answer being streamed, after each piece. */
  onText?: (messageId: string, text: string) => void;
  signal?: AbortSignal;
}

/** The stored messages as the model reads them. A round's calls without stored results (a stop in
 * between) are left out, since a provider refuses calls without their results. */
export function historyMessages(rows: readonly MessageRow[]): TurnMessage[] {
  const messages: TurnMessage[] = [];
  rows.forEach((row, index) => {
    const parts = messageParts(row);
    if (row.role === "user") messages.push({ role: "user", text: row.content });
    else if (row.role === "assistant") {
      const next = rows[index + 1];
      const answered = new Set(next?.role === "tool" ? messageParts(next).flatMap((part) => (part.type === "tool-result" ? [part.id] : [])) : []);
      const toolCalls: ToolCall[] = parts.flatMap((part) => {
        if (part.type !== "tool-call" || !answered.has(part.id)) return [];
        let input: unknown;
        try {
          input = JSON.parse(part.arguments.trim() === "" ? "{}" : part.arguments);
        } catch {
          input = undefined;
        }
        return [{ id: part.id, name: part.name, arguments: part.arguments, input }];
      });
      if (row.content !== "" || toolCalls.length > 0) messages.push({ role: "assistant", text: row.content, toolCalls });
    } else if (row.role === "tool") {
      const previous = messages.at(-1);
      const asked = new Set(previous?.role === "assistant" ? previous.toolCalls.map((call) => call.id) : []);
      const results: ToolResult[] = parts.flatMap((part) => (part.type === "tool-result" && asked.has(part.id) ? [{ id: part.id, name: part.name, text: part.text, isError: part.isError }] : []));
      if (results.length > 0) messages.push({ role: "tool", results });
    }
  });
  return messages;
}

/** The context block goes before the conversation's first question. */
export function withContext(messages: TurnMessage[], context: string | null): TurnMessage[] {
  if (context === null) return messages;
  const first = messages.findIndex((message) => message.role === "user");
  if (first < 0) return messages;
  const copy = [...messages];
  copy[first] = { role: "user", text: `${context}\n\n${(messages[first] as { text: string }).text}` };
  return copy;
}

/** Asks and stores the answer. Throws only when no model is chosen; failures are stored on the answer. */
export async function answerQuestion(request: AnswerRequest, deps: RunDeps): Promise<void> {
  const choice = llmChoice(request.document);
  if ("missing" in choice) throw new Error(choice.missing);
  // The prompts are made while the question is stored (a long meeting's context takes a while).
  const prompts = Promise.all([
    chatSystemPrompt(request.sessionId, request.document, deps.context),
    request.sessionId === null ? Promise.resolve(null) : contextBlock(request.sessionId, request.document, deps.context),
  ]);
  prompts.catch(() => undefined); // awaited below; a failure then is the answer's
  const earlier = await execute<MessageRow>(MESSAGES_SQL, [request.groupId], deps.db);
  await addMessage(request.groupId, { role: "user", content: request.question, status: "ready" }, deps.db);
  let answerId = await addMessage(request.groupId, { role: "assistant", content: "", status: "streaming" }, deps.db);
  let key = "";
  let text = "";
  try {
    const [system, context] = await prompts;
    let messages = withContext([...historyMessages(earlier), { role: "user", text: request.question }], context);
    for (let round = 0; ; round++) {
      const noMoreTools = round >= MAX_TOOL_ROUNDS;
      if (noMoreTools) messages = [...messages, { role: "user", text: ANSWER_WITHOUT_TOOLS }];
      const id = answerId;
      text = "";
      const answer = await deps.turn(
        {
          choice,
          system,
          messages,
          tools: CHAT_TOOLS,
          noMoreTools,
          signal: request.signal,
          onText: (sofar) => {
            text = sofar;
            request.onText?.(id, sofar);
          },
        },
        (read) => (key = read),
      );
      text = answer.text;
      if (answer.toolCalls.length === 0) {
        await finishMessage(answerId, { content: answer.text, status: "ready" }, deps.db);
        return;
      }
      const calls: MessagePart[] = answer.toolCalls.map((call) => ({ type: "tool-call", id: call.id, name: call.name, arguments: call.arguments }));
      await finishMessage(answerId, { content: answer.text, parts: calls, status: "ready" }, deps.db);
      const results: ToolResult[] = [];
      const parts: MessagePart[] = [];
      for (const call of answer.toolCalls) {
        if (request.signal?.aborted) throw new CancelledError();
        const outcome = await runTool(call, deps.tools);
        results.push({ id: call.id, name: call.name, text: outcome.text, isError: outcome.isError });
        parts.push({ type: "tool-result", id: call.id, name: call.name, text: outcome.text, isError: outcome.isError, line: outcome.line });
      }
      await addMessage(request.groupId, { role: "tool", content: "", parts, status: "ready" }, deps.db);
      messages = [...messages, { role: "assistant", text: answer.text, toolCalls: answer.toolCalls }, { role: "tool", results }];
      answerId = await addMessage(request.groupId, { role: "assistant", content: "", status: "streaming" }, deps.db);
    }
  } catch (error) {
    const stopped = error instanceof CancelledError || request.signal?.aborted === true;
    const metadata = stopped ? { stopped: true } : { error: failureSentence(error, choice.model, key) };
    await finishMessage(answerId, { content: text, status: stopped ? "ready" : "error", metadata }, deps.db);
  }
}

export function bridgeRunDeps(tools: ToolDeps, context: ContextDeps): RunDeps {
  return { db: bridgeDb, turn: (request, onKey) => chatTurn(request, bridgeCompletionDeps, onKey), tools, context };
}
