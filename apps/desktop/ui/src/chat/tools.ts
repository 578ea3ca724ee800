// The tools the chat offers its model: the four meeting reads of the database plugin and a search of
// the sessions. Every input is checked before a call; a bad one, a refused read or a locked meeting
// goes back to the model as the tool's error text. Results reach only the model and the thread.

import type {
  GetMeetingInput,
  GetMeetingTranscriptInput,
  GetRecurringMeetingHistoryInput,
  ListMeetingsInput,
  Meeting,
  MeetingPage,
  SearchQuery,
  SearchResults,
  SessionContext,
  Template,
  TranscriptPage,
} from "../bindings";
import type { ToolSpec } from "../llm/chat-turn";
import type { ToolCall } from "../llm/tool-calls";
import { visibleHits } from "../lock/locked-hits";

export const MAX_TOOL_ROUNDS = 8;
export const LOCKED_MEETING = "This meeting is locked.";
/** Hits of a search whose context goes with the results. */
const SEARCH_CONTEXTS = 3;

const text = { type: "string" };
const limit = { type: "integer", minimum: 1, maximum: 200 };
const offset = { type: "integer", minimum: 0 };

function object(properties: Record<string, unknown>, required: string[] = []): Record<string, unknown> {
  return { type: "object", properties, required, additionalProperties: false };
}

export const CHAT_TOOLS: readonly ToolSpec[] = [
  {
    name: "list_meetings",
    description: "List the user's meetings, newest first. Optional `query` filters on title or id; `series_id` on a recurring series. Follow `pagination.next_offset` for more.",
    schema: object({ query: { ...text, description: "Words of the title or id" }, series_id: text, limit: { ...limit, description: "Page size (default 20)" }, offset }),
  },
  {
    name: "get_meeting",
    description: "One meeting: its note, generated summaries, participants and action items.",
    schema: object({ meeting_id: text }, ["meeting_id"]),
  },
  {
    name: "get_meeting_transcript",
    description: "A page of a meeting's transcript words with their text. `offset` and `limit` count words; follow `pagination.next_offset` for more.",
    schema: object({ meeting_id: text, offset, limit }, ["meeting_id"]),
  },
  {
    name: "get_recurring_meeting_history",
    description: "The meetings of the recurring series that a meeting belongs to, newest first.",
    schema: object({ meeting_id: text, offset, limit }, ["meeting_id"]),
  },
  {
    name: "search_sessions",
    description: "Full-text search over the meetings' titles, notes and transcripts. Gives the best matches with the content of the first three.",
    schema: object({ query: text, limit: { ...limit, description: "Number of results (default 10)" } }, ["query"]),
  },
];

export interface ToolDeps {
  listMeetings: (input: ListMeetingsInput) => Promise<MeetingPage>;
  getMeeting: (input: GetMeetingInput) => Promise<Meeting>;
  getMeetingTranscript: (input: GetMeetingTranscriptInput) => Promise<TranscriptPage>;
  getRecurringMeetingHistory: (input: GetRecurringMeetingHistoryInput) => Promise<MeetingPage>;
  search: (query: SearchQuery) => Promise<SearchResults>;
  render: (tpl: Template) => Promise<string>;
  /** The ids of the locked sessions among those given. */
  lockedAmong: (ids: readonly string[]) => Promise<Set<string>>;
  sessionContext: (sessionId: string) => Promise<SessionContext>;
}

export interface ToolOutcome {
  /** What the model reads. */
  text: string;
  isError: boolean;
  /** The thread's one line. */
  line: string;
}

class InputError extends Error {}

type Input = Record<string, unknown>;

function inputObject(call: ToolCall): Input {
  if (call.malformed) throw new InputError(call.malformed);
  if (typeof call.input !== "object" || call.input === null || Array.isArray(call.input)) throw new InputError("The input must be a JSON object.");
  return call.input as Input;
}

function optionalText(input: Input, name: string): string | null {
  const value = input[name];
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw new InputError(`\`${name}\` must be text.`);
  return value;
}

function requiredText(input: Input, name: string): string {
  const value = optionalText(input, name);
  if (value === null || value.trim() === "") throw new InputError(`\`${name}\` is required and must be text.`);
  return value;
}

function optionalWhole(input: Input, name: string, min: number, max: number | null, what: string): number | null {
  const value = input[name];
  if (value === undefined || value === null) return null;
  if (typeof value !== "number" || !Number.isInteger(value) || value < min || (max !== null && value > max)) throw new InputError(`\`${name}\` must be ${what}.`);
  return value;
}

const readLimit = (input: Input) => optionalWhole(input, "limit", 1, 200, "a whole number from 1 to 200");
const readOffset = (input: Input) => optionalWhole(input, "offset", 0, 4294967295, "a whole number of 0 or more");

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : "The tool failed.";
}

const quoted = (value: string) => `"${value}"`;
const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

function meetingsLine(page: MeetingPage, query: string | null): string {
  const count = plural(page.meetings.length, "meeting", "meetings");
  return query && query.trim() !== "" ? `Looked up ${count} matching ${quoted(query.trim())}` : `Looked up ${count}`;
}

/** The hit's title as plain text. */
function hitTitle(parts: readonly { text: string }[]): string {
  return parts.map((part) => part.text).join("");
}

async function searchSessions(input: Input, deps: ToolDeps): Promise<{ text: string; line: string }> {
  const query = requiredText(input, "query");
  const size = readLimit(input) ?? 10;
  const results = await deps.search({ text: query, entityTypes: ["session"], limit: size });
  const sessions = results.hits.filter((hit) => hit.entityType === "session");
  const locked = await deps.lockedAmong(sessions.map((hit) => hit.id));
  // A locked meeting stays out unless its title matched, and then without its content.
  const hits = visibleHits(sessions, locked, new Set());
  const items = [];
  for (const [index, hit] of hits.entries()) {
    const withContext = index < SEARCH_CONTEXTS && !locked.has(hit.id);
    items.push({
      id: hit.id,
      title: hitTitle(hit.title) || null,
      excerpt: null,
      score: hit.score,
      createdAt: null,
      sessionContext: withContext ? await deps.sessionContext(hit.id) : null,
    });
  }
  const text = await deps.render({ toolSearchSessions: { query, results: items } });
  return { text, line: `Searched the meetings for ${quoted(query)}: ${plural(items.length, "match", "matches")}` };
}

async function unlessLocked(meetingId: string, deps: ToolDeps): Promise<void> {
  if ((await deps.lockedAmong([meetingId])).has(meetingId)) throw new InputError(LOCKED_MEETING);
}

async function dispatch(call: ToolCall, deps: ToolDeps): Promise<{ text: string; line: string }> {
  const input = inputObject(call);
  switch (call.name) {
    case "list_meetings": {
      const request: ListMeetingsInput = { query: optionalText(input, "query"), series_id: optionalText(input, "series_id"), limit: readLimit(input), offset: readOffset(input) };
      const page = await deps.listMeetings(request);
      return { text: JSON.stringify(page), line: meetingsLine(page, request.query) };
    }
    case "get_meeting": {
      const meetingId = requiredText(input, "meeting_id");
      await unlessLocked(meetingId, deps);
      const meeting = await deps.getMeeting({ meeting_id: meetingId });
      return { text: JSON.stringify(meeting), line: `Opened the meeting ${quoted(meeting.title.trim() || "Untitled session")}` };
    }
    case "get_meeting_transcript": {
      const request: GetMeetingTranscriptInput = { meeting_id: requiredText(input, "meeting_id"), offset: readOffset(input), limit: readLimit(input) };
      await unlessLocked(request.meeting_id, deps);
      const page = await deps.getMeetingTranscript(request);
      const from = page.pagination.offset;
      return { text: JSON.stringify(page), line: `Read words ${from + 1}–${from + page.pagination.returned} of a transcript` };
    }
    case "get_recurring_meeting_history": {
      const request: GetRecurringMeetingHistoryInput = { meeting_id: requiredText(input, "meeting_id"), offset: readOffset(input), limit: readLimit(input) };
      const page = await deps.getRecurringMeetingHistory(request);
      return { text: JSON.stringify(page), line: `Looked up ${plural(page.meetings.length, "meeting", "meetings")} of the series` };
    }
    case "search_sessions":
      return searchSessions(input, deps);
    default:
      throw new InputError(`There is no tool named ${quoted(call.name)}.`);
  }
}

const FAILED_LINES: Record<string, string> = {
  list_meetings: "Could not list the meetings",
  get_meeting: "Could not open a meeting",
  get_meeting_transcript: "Could not read a transcript",
  get_recurring_meeting_history: "Could not list a series",
  search_sessions: "Could not search the meetings",
};

/** Runs one call; never throws: a failure is the model's error text and the thread's line. */
export async function runTool(call: ToolCall, deps: ToolDeps): Promise<ToolOutcome> {
  try {
    const done = await dispatch(call, deps);
    return { ...done, isError: false };
  } catch (error) {
    const reason = errorText(error);
    // The reads answer "meeting '<id>' not found" for a locked meeting too.
    const text = reason === LOCKED_MEETING ? LOCKED_MEETING : error instanceof InputError ? `Invalid input: ${reason}` : reason;
    return { text, isError: true, line: `${FAILED_LINES[call.name] ?? "A tool call failed"}: ${reason}` };
  }
}
