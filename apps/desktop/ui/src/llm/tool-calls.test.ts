import { describe, expect, it } from "vitest";
import { bedrockMessages, openAiMessages } from "./chat-turn";
import { ChatStreamParser } from "./stream";
import { bedrockAnswer, OpenAiToolCallReader } from "./tool-calls";

function event(delta: Record<string, unknown>): string {
  return `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;
}

/** The text and calls of a streamed body handed over in pieces of `size` characters. */
function read(body: string, size: number) {
  const parser = new ChatStreamParser();
  const calls = new OpenAiToolCallReader();
  let text = "";
  for (let i = 0; i < body.length; i += size) {
    const step = parser.push(body.slice(i, i + size));
    text += step.text;
    calls.push(step.toolCalls);
  }
  const last = parser.end();
  calls.push(last.toolCalls);
  return { text: text + last.text, calls: calls.calls() };
}

describe("OpenAI's streamed tool calls", () => {
  const twoCalls =
    event({ role: "assistant", content: "Let me look." }) +
    event({ tool_calls: [{ index: 0, id: "call_a", type: "function", function: { name: "list_", arguments: "" } }] }) +
    event({ tool_calls: [{ index: 0, function: { name: "meetings", arguments: '{"que' } }] }) +
    event({ tool_calls: [{ index: 1, id: "call_b", type: "function", function: { name: "get_meeting", arguments: '{"meeting_id":' } }] }) +
    event({ tool_calls: [{ index: 0, function: { arguments: 'ry":"plan"}' } }] }) +
    event({ tool_calls: [{ index: 1, function: { arguments: '"s-1"}' } }] }) +
    "data: [DONE]\n\n";

  it.each([1, 3, 17, twoCalls.length])("reads two calls whose names and arguments are cut across events (pieces of %i)", (size) => {
    expect(read(twoCalls, size)).toEqual({
      text: "Let me look.",
      calls: [
        { id: "call_a", name: "list_meetings", arguments: '{"query":"plan"}', input: { query: "plan" } },
        { id: "call_b", name: "get_meeting", arguments: '{"meeting_id":"s-1"}', input: { meeting_id: "s-1" } },
      ],
    });
  });

  it.each([
    { name: "arguments that are not JSON", deltas: [{ index: 0, id: "c", function: { name: "get_meeting", arguments: '{"meeting_id": "x"' } }], malformed: "The arguments are not valid JSON." },
    { name: "a call without a name", deltas: [{ index: 0, id: "c", function: { arguments: "{}" } }], malformed: "The call names no tool." },
  ])("marks $name as malformed", ({ deltas, malformed }) => {
    const { calls } = read(event({ tool_calls: deltas }) + "data: [DONE]\n\n", 5);
    expect(calls).toHaveLength(1);
    expect(calls[0]!.malformed).toBe(malformed);
    expect(calls[0]!.input).toBeUndefined();
  });

  it("takes empty arguments as an empty input and numbers a call without an id", () => {
    const { calls } = read(event({ tool_calls: [{ index: 0, function: { name: "list_meetings" } }] }), 4);
    expect(calls).toEqual([{ id: "call_0", name: "list_meetings", arguments: "", input: {} }]);
  });
});

describe("Bedrock's toolUse blocks", () => {
  it("reads text and two calls in order, and a nameless one as malformed", () => {
    const body = JSON.stringify({
      output: {
        message: {
          role: "assistant",
          content: [
            { text: "Checking." },
            { toolUse: { toolUseId: "t1", name: "search_sessions", input: { query: "budget" } } },
            { toolUse: { toolUseId: "t2", name: "get_meeting", input: { meeting_id: "m" } } },
            { toolUse: { toolUseId: "t3", input: {} } },
          ],
        },
      },
      stopReason: "tool_use",
    });
    const answer = bedrockAnswer(body);
    expect(answer.text).toBe("Checking.");
    expect(answer.toolCalls.map((call) => [call.id, call.name, call.input, call.malformed])).toEqual([
      ["t1", "search_sessions", { query: "budget" }, undefined],
      ["t2", "get_meeting", { meeting_id: "m" }, undefined],
      ["t3", "", undefined, "The call names no tool."],
    ]);
  });

  it("refuses an answer without a message", () => {
    expect(() => bedrockAnswer('{"output":{}}')).toThrow("The provider's answer has no message.");
  });
});

describe("a tool round sent back", () => {
  const round = [
    { role: "user" as const, text: "Which meetings?" },
    { role: "assistant" as const, text: "", toolCalls: [{ id: "c1", name: "list_meetings", arguments: "{}", input: {} }, { id: "c2", name: "get_meeting", arguments: "{bad", input: undefined }] },
    { role: "tool" as const, results: [{ id: "c1", name: "list_meetings", text: '{"meetings":[]}', isError: false }, { id: "c2", name: "get_meeting", text: "Invalid input", isError: true }] },
  ];

  it("as OpenAI messages: the calls on the assistant message, one tool message per result", () => {
    expect(openAiMessages("sys", round)).toEqual([
      { role: "system", content: "sys" },
      { role: "user", content: "Which meetings?" },
      {
        role: "assistant",
        content: null,
        tool_calls: [
          { id: "c1", type: "function", function: { name: "list_meetings", arguments: "{}" } },
          { id: "c2", type: "function", function: { name: "get_meeting", arguments: "{bad" } },
        ],
      },
      { role: "tool", tool_call_id: "c1", content: '{"meetings":[]}' },
      { role: "tool", tool_call_id: "c2", content: "Invalid input" },
    ]);
  });

  it("as Converse messages: toolUse blocks, then the results in one user message joined with a following question", () => {
    expect(bedrockMessages([...round, { role: "user", text: "Answer now." }])).toEqual([
      { role: "user", content: [{ text: "Which meetings?" }] },
      {
        role: "assistant",
        content: [
          { toolUse: { toolUseId: "c1", name: "list_meetings", input: {} } },
          { toolUse: { toolUseId: "c2", name: "get_meeting", input: { arguments: "{bad" } } },
        ],
      },
      {
        role: "user",
        content: [
          { toolResult: { toolUseId: "c1", content: [{ text: '{"meetings":[]}' }] } },
          { toolResult: { toolUseId: "c2", content: [{ text: "Invalid input" }], status: "error" } },
          { text: "Answer now." },
        ],
      },
    ]);
  });
});
