import { describe, expect, it, vi } from "vitest";
import type { MeetingPage, SearchHit } from "../bindings";
import type { ToolCall } from "../llm/tool-calls";
import { CHAT_TOOLS, LOCKED_MEETING, runTool, type ToolDeps } from "./tools";

const page = (ids: string[]): MeetingPage => ({
  meetings: ids.map((id) => ({ id, title: `T ${id}`, kind: "", status: "", created_at: "", updated_at: "", started_at: "", ended_at: "", series_id: "" })),
  pagination: { offset: 0, limit: 20, returned: ids.length, total: ids.length, next_offset: null },
});

const hit = (id: string, titleMatch: boolean): SearchHit => ({ entityType: "session", id, title: [{ text: `Title ${id}`, match: titleMatch }], excerpt: [{ text: "x", match: true }], score: 1.5, createdAt: "" });

function deps(locked: string[] = []): ToolDeps & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    listMeetings: vi.fn(async (input) => (calls.push(`list ${JSON.stringify(input)}`), page(["a", "b", "c"]))),
    getMeeting: vi.fn(async (input) => {
      calls.push(`get ${input.meeting_id}`);
      if (input.meeting_id === "gone") throw "meeting 'gone' not found";
      return { ...page(["x"]).meetings[0]!, id: input.meeting_id, title: "Planning", timezone: "", language: "", note: null, summaries: [], participants: [], action_items: [] };
    }),
    getMeetingTranscript: vi.fn(async (input) => (calls.push(`transcript ${JSON.stringify(input)}`), { meeting_id: input.meeting_id, text: "hello", words: [], pagination: { offset: input.offset ?? 0, limit: 500, returned: 40, total: 90, next_offset: 40 } })),
    getRecurringMeetingHistory: vi.fn(async () => page(["a"])),
    search: vi.fn(async () => ({ hits: [hit("s1", false), hit("locked-body", false), hit("locked-title", true), hit("s2", false), hit("s3", false)], total: 5 }) as never),
    render: vi.fn(async (tpl) => `rendered ${JSON.stringify(tpl)}`),
    lockedAmong: async (ids) => new Set(ids.filter((id) => locked.includes(id))),
    sessionContext: async (id) => ({ title: id, date: null, rawContent: null, enhancedContent: null, meetingChat: null, transcript: null, participants: [], event: null }),
  };
}

const call = (name: string, input: unknown, extra: Partial<ToolCall> = {}): ToolCall => ({ id: "c", name, arguments: JSON.stringify(input), input, ...extra });

describe("the chat's tools", () => {
  it("offers the four reads and the search, each with an object schema", () => {
    expect(CHAT_TOOLS.map((tool) => tool.name)).toEqual(["list_meetings", "get_meeting", "get_meeting_transcript", "get_recurring_meeting_history", "search_sessions"]);
    for (const tool of CHAT_TOOLS) expect(tool.schema.type).toBe("object");
  });

  it.each([
    { name: "a limit of 0", call: call("list_meetings", { limit: 0 }), text: "Invalid input: `limit` must be a whole number from 1 to 200." },
    { name: "a limit of 201", call: call("get_meeting_transcript", { meeting_id: "m", limit: 201 }), text: "Invalid input: `limit` must be a whole number from 1 to 200." },
    { name: "a fractional limit", call: call("search_sessions", { query: "q", limit: 2.5 }), text: "Invalid input: `limit` must be a whole number from 1 to 200." },
    { name: "a negative offset", call: call("list_meetings", { offset: -1 }), text: "Invalid input: `offset` must be a whole number of 0 or more." },
    { name: "an offset as text", call: call("get_recurring_meeting_history", { meeting_id: "m", offset: "20" }), text: "Invalid input: `offset` must be a whole number of 0 or more." },
    { name: "an id as a number", call: call("get_meeting", { meeting_id: 7 }), text: "Invalid input: `meeting_id` must be text." },
    { name: "no id", call: call("get_meeting_transcript", {}), text: "Invalid input: `meeting_id` is required and must be text." },
    { name: "an array as input", call: call("list_meetings", ["q"]), text: "Invalid input: The input must be a JSON object." },
    { name: "malformed arguments", call: call("list_meetings", undefined, { arguments: "{", malformed: "The arguments are not valid JSON." }), text: "Invalid input: The arguments are not valid JSON." },
    { name: "an unknown tool", call: call("delete_meeting", { meeting_id: "m" }), text: 'Invalid input: There is no tool named "delete_meeting".' },
  ])("answers $name with an error text and calls nothing", async ({ call: made, text }) => {
    const fake = deps();
    const outcome = await runTool(made, fake);
    expect(outcome).toMatchObject({ text, isError: true });
    expect(fake.calls).toEqual([]);
  });

  it("passes checked inputs on, nulls for what is not given, and says what it did", async () => {
    const fake = deps();
    const listed = await runTool(call("list_meetings", { query: " planning ", limit: 200, offset: 40 }), fake);
    expect(fake.calls).toEqual([`list {"query":" planning ","series_id":null,"limit":200,"offset":40}`]);
    expect(listed).toMatchObject({ isError: false, line: 'Looked up 3 meetings matching "planning"' });
    expect(JSON.parse(listed.text).meetings).toHaveLength(3);
    const read = await runTool(call("get_meeting_transcript", { meeting_id: "m", offset: 0 }), fake);
    expect(read.line).toBe("Read words 1–40 of a transcript");
    expect(JSON.parse(read.text).pagination.next_offset).toBe(40);
  });

  it("gives a read's refusal to the model as it came", async () => {
    expect(await runTool(call("get_meeting", { meeting_id: "gone" }), deps())).toMatchObject({ text: "meeting 'gone' not found", isError: true });
  });

  it.each(["get_meeting", "get_meeting_transcript"])("withholds a locked meeting from %s without asking for it", async (name) => {
    const fake = deps(["secret"]);
    expect(await runTool(call(name, { meeting_id: "secret" }), fake)).toMatchObject({ text: LOCKED_MEETING, isError: true });
    expect(fake.calls).toEqual([]);
  });

  it("searches sessions, with context for the first three shown and none for a locked one", async () => {
    const fake = deps(["locked-body", "locked-title"]);
    const outcome = await runTool(call("search_sessions", { query: "budget" }), fake);
    expect(fake.search).toHaveBeenCalledWith({ text: "budget", entityTypes: ["session"], limit: 10 });
    const rendered = JSON.parse(outcome.text.slice("rendered ".length)).toolSearchSessions;
    expect(rendered.query).toBe("budget");
    // The locked one matched in its body only is left out; the one matched by title stays, without content.
    expect(rendered.results.map((item: { id: string; sessionContext: unknown }) => [item.id, item.sessionContext !== null])).toEqual([
      ["s1", true],
      ["locked-title", false],
      ["s2", true],
      ["s3", false],
    ]);
    expect(outcome.line).toBe('Searched the meetings for "budget": 4 matches');
  });
});
