// The tool calls of a model's answer, in both forms: OpenAI's streamed `delta.tool_calls` (each call
// arrives in pieces keyed by `index`: the id and name first, the arguments as text cut anywhere) and
// Bedrock Converse's `toolUse` content blocks (whole, with `input` already an object).

export interface ToolCall {
  id: string;
  name: string;
  /** The arguments as the model sent them (JSON text). */
  arguments: string;
  /** The arguments read as JSON; undefined when they are not valid JSON (`malformed` says why). */
  input: unknown;
  malformed?: string;
}

function readArguments(id: string, name: string, text: string): ToolCall {
  const source = text.trim() === "" ? "{}" : text;
  try {
    return { id, name, arguments: text, input: JSON.parse(source) };
  } catch {
    return { id, name, arguments: text, input: undefined, malformed: "The arguments are not valid JSON." };
  }
}

interface PendingCall {
  id: string;
  name: string;
  arguments: string;
}

/** Gathers the streamed pieces of an OpenAI answer's tool calls; `calls()` gives them once the answer ended. */
export class OpenAiToolCallReader {
  private readonly pending = new Map<number, PendingCall>();

  push(deltas: readonly unknown[]): void {
    for (const delta of deltas) {
      if (typeof delta !== "object" || delta === null) continue;
      const record = delta as { index?: unknown; id?: unknown; function?: { name?: unknown; arguments?: unknown } };
      const index = typeof record.index === "number" ? record.index : this.pending.size === 0 ? 0 : Math.max(...this.pending.keys());
      const call = this.pending.get(index) ?? { id: "", name: "", arguments: "" };
      if (typeof record.id === "string" && record.id !== "") call.id = record.id;
      const fn = typeof record.function === "object" && record.function !== null ? record.function : {};
      if (typeof fn.name === "string") call.name += fn.name;
      if (typeof fn.arguments === "string") call.arguments += fn.arguments;
      this.pending.set(index, call);
    }
  }

  calls(): ToolCall[] {
    return [...this.pending.entries()]
      .sort(([a], [b]) => a - b)
      .map(([index, call]) => {
        const id = call.id || `call_${index}`;
        if (call.name === "") return { id, name: "", arguments: call.arguments, input: undefined, malformed: "The call names no tool." };
        return readArguments(id, call.name, call.arguments);
      });
  }
}

export interface BedrockAnswer {
  text: string;
  toolCalls: ToolCall[];
}

/** A Converse answer's text and `toolUse` blocks, in their order. */
export function bedrockAnswer(body: string): BedrockAnswer {
  const parsed: unknown = JSON.parse(body);
  const content = (parsed as { output?: { message?: { content?: unknown } } } | null)?.output?.message?.content;
  if (!Array.isArray(content)) throw new Error("The provider's answer has no message.");
  let text = "";
  const toolCalls: ToolCall[] = [];
  content.forEach((part, index) => {
    if (typeof part !== "object" || part === null) return;
    const block = part as { text?: unknown; toolUse?: { toolUseId?: unknown; name?: unknown; input?: unknown } };
    if (typeof block.text === "string") text += block.text;
    const use = block.toolUse;
    if (typeof use !== "object" || use === null) return;
    const id = typeof use.toolUseId === "string" && use.toolUseId !== "" ? use.toolUseId : `tooluse_${index}`;
    const name = typeof use.name === "string" ? use.name : "";
    const input = use.input === undefined ? {} : use.input;
    toolCalls.push(
      name === ""
        ? { id, name, arguments: JSON.stringify(input), input: undefined, malformed: "The call names no tool." }
        : { id, name, arguments: JSON.stringify(input), input },
    );
  });
  return { text, toolCalls };
}
