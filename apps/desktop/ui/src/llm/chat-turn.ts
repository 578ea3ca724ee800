// One turn of a conversation with the user's language model: the conversation so far and the tools
// offered go out in the provider's form, and the answer's text (streamed where the provider streams)
// and tool calls come back.

import type { ToolCall } from "./tool-calls";
import { bedrockAnswer, OpenAiToolCallReader } from "./tool-calls";
import type { CompletionDeps, LlmChoice } from "./complete";
import { bedrockMessagesRequest, openAiMessagesRequest } from "./providers";
import { ChatStreamParser } from "./stream";
import { fetchText } from "./transport";

export interface ToolResult {
  id: string;
  name: string;
  text: string;
  isError: boolean;
}

/** The conversation in no provider's form. */
export type TurnMessage =
  | { role: "user"; text: string }
  | { role: "assistant"; text: string; toolCalls: ToolCall[] }
  | { role: "tool"; results: ToolResult[] };

export interface ToolSpec {
  name: string;
  description: string;
  /** A JSON schema of the input object. */
  schema: Record<string, unknown>;
}

export interface TurnRequest {
  choice: LlmChoice;
  system: string;
  messages: readonly TurnMessage[];
  tools: readonly ToolSpec[];
  /** The tools stay described (the conversation names them) but the model is asked not to call one. */
  noMoreTools?: boolean;
  onText?: (answer: string) => void;
  signal?: AbortSignal;
}

export interface TurnAnswer {
  text: string;
  toolCalls: ToolCall[];
}

/** The input the model sent: a malformed call's arguments go back as the text they were. */
function sentInput(call: ToolCall): unknown {
  return call.input === undefined ? { arguments: call.arguments } : call.input;
}

export function openAiMessages(system: string, messages: readonly TurnMessage[]): unknown[] {
  const out: unknown[] = [{ role: "system", content: system }];
  for (const message of messages) {
    if (message.role === "user") out.push({ role: "user", content: message.text });
    else if (message.role === "assistant") {
      const entry: Record<string, unknown> = { role: "assistant", content: message.text === "" && message.toolCalls.length > 0 ? null : message.text };
      if (message.toolCalls.length > 0)
        entry.tool_calls = message.toolCalls.map((call) => ({ id: call.id, type: "function", function: { name: call.name, arguments: call.arguments } }));
      out.push(entry);
    } else for (const result of message.results) out.push({ role: "tool", tool_call_id: result.id, content: result.text });
  }
  return out;
}

/** Converse's messages: a tool round's results go back as the user's `toolResult` blocks. */
export function bedrockMessages(messages: readonly TurnMessage[]): unknown[] {
  const out: { role: string; content: unknown[] }[] = [];
  const add = (role: string, content: unknown[]) => {
    const last = out.at(-1);
    // Converse wants the roles to alternate: neighbours of one role are joined.
    if (last && last.role === role) last.content.push(...content);
    else out.push({ role, content });
  };
  for (const message of messages) {
    if (message.role === "user") add("user", [{ text: message.text }]);
    else if (message.role === "assistant")
      add("assistant", [
        ...(message.text === "" ? [] : [{ text: message.text }]),
        ...message.toolCalls.map((call) => ({ toolUse: { toolUseId: call.id, name: call.name, input: sentInput(call) } })),
      ]);
    else
      add(
        "user",
        message.results.map((result) => ({ toolResult: { toolUseId: result.id, content: [{ text: result.text }], ...(result.isError ? { status: "error" } : {}) } })),
      );
  }
  return out;
}

export function openAiTools(tools: readonly ToolSpec[]): unknown[] {
  return tools.map((tool) => ({ type: "function", function: { name: tool.name, description: tool.description, parameters: tool.schema } }));
}

export function bedrockTools(tools: readonly ToolSpec[]): unknown[] {
  return tools.map((tool) => ({ toolSpec: { name: tool.name, description: tool.description, inputSchema: { json: tool.schema } } }));
}

/** Asks the model once; the key is read just before the request and handed to `onKey`. */
export async function chatTurn(request: TurnRequest, deps: CompletionDeps, onKey?: (key: string) => void): Promise<TurnAnswer> {
  const { choice } = request;
  const key = (await deps.readKey(choice.provider)) ?? "";
  onKey?.(key);
  if (choice.provider === "bedrock") {
    let body = "";
    const converse = bedrockMessagesRequest({
      endpoint: choice.baseUrl,
      region: choice.region,
      key,
      model: choice.model,
      system: request.system,
      messages: bedrockMessages(request.messages),
      tools: bedrockTools(request.tools),
    });
    await fetchText(converse, (piece) => (body += piece), request.signal, deps.http);
    const answer = bedrockAnswer(body);
    request.onText?.(answer.text);
    return request.noMoreTools ? { text: answer.text, toolCalls: [] } : answer;
  }
  const parser = new ChatStreamParser();
  const calls = new OpenAiToolCallReader();
  let text = "";
  let done = false;
  const take = (step: { text: string; toolCalls: unknown[] }) => {
    calls.push(step.toolCalls);
    if (step.text !== "") {
      text += step.text;
      request.onText?.(text);
    }
  };
  const chat = openAiMessagesRequest({
    baseUrl: choice.baseUrl,
    key,
    model: choice.model,
    reasoningEffort: choice.reasoningEffort,
    messages: openAiMessages(request.system, request.messages),
    tools: openAiTools(request.tools),
    toolChoice: request.noMoreTools ? "none" : "auto",
  });
  await fetchText(
    chat,
    (piece) => {
      if (done) return;
      const step = parser.push(piece);
      done = step.done;
      take(step);
    },
    request.signal,
    deps.http,
  );
  if (!done) take(parser.end());
  return { text, toolCalls: request.noMoreTools ? [] : calls.calls() };
}
