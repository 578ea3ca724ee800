import { describe, expect, it } from "vitest";
import type { RenderedTranscriptSegment, SessionContext } from "../bindings";
import type { DbBridge } from "../data/db";
import { normalizeDocument } from "../data/settings";
import goldenInputs from "../../../../../libs/template-app/tests/golden/inputs.json?raw";
import { chatSystemPrompt, FOLDER_INSTRUCTIONS_HEADING, sessionContext } from "./context";

// The records the template plugin's golden test renders into its contextBlock fixture.
const [kickoff, rawOnly] = (JSON.parse(goldenInputs) as { contextBlock: { contextBlock: { contexts: Partial<SessionContext>[] } } }).contextBlock.contextBlock.contexts;

interface Fixture {
  session: Record<string, unknown>;
  generated: string | null;
  note: string | null;
  chat: string | null;
  people: { name: string; job_title: string }[];
  segments: { speaker: string; text: string }[];
  folder?: string;
}

function fixtureDb(fixture: Fixture): DbBridge {
  const answer = (sql: string): Record<string, unknown>[] => {
    if (sql.startsWith("SELECT s.title")) return [fixture.session];
    if (sql.includes("kind IN ('summary', 'template_output')")) return fixture.generated === null ? [] : [{ body: fixture.generated }];
    if (sql.includes("kind = 'note'")) return fixture.note === null ? [] : [{ body: fixture.note, body_format: "markdown" }];
    if (sql.includes("kind = 'meeting_chat'")) return fixture.chat === null ? [] : [{ body: fixture.chat }];
    if (sql.startsWith("SELECT COALESCE(NULLIF(h.name")) return fixture.people;
    if (sql.includes("FROM transcripts")) return fixture.segments.length === 0 ? [] : [{ id: "t1", started_at_ms: 0, words_json: "[]", speaker_hints_json: "[]" }];
    if (sql.includes("JOIN folders")) return fixture.folder === undefined ? [] : [{ instructions: fixture.folder }];
    return [];
  };
  return {
    execute: async (sql) => answer(sql),
    executeTransaction: async () => [],
    subscribe: async () => ({ id: "" }),
    unsubscribe: async () => null,
    channel: () => ({}) as never,
  };
}

const document = normalizeDocument({ language: { ai_language: "de" } });
const segmentsOf = (fixture: Fixture) => async () => fixture.segments.map((segment, index) => ({ id: `g${index}`, speaker_label: segment.speaker, text: segment.text, start_ms: 0, end_ms: 0, words: [] }) as unknown as RenderedTranscriptSegment);

describe("a meeting's context", () => {
  it("assembles the records the context block fixture renders from", async () => {
    const first: Fixture = {
      session: { title: "Kickoff", started_at: "2026-03-01T09:00:00Z", created_at: "2026-02-28T09:00:00Z", folder_path: "", event_title: "Kickoff" },
      generated: "enhanced",
      note: "raw",
      chat: null,
      people: [
        { name: "Ana", job_title: "PM" },
        { name: "Bo", job_title: " " },
      ],
      segments: [
        { speaker: "Ana", text: "a" },
        { speaker: "Bo", text: "b" },
        { speaker: "", text: "  " },
        { speaker: "Ana", text: "c" },
      ],
    };
    const built = await sessionContext("s1", document, { db: fixtureDb(first), render: async () => "", renderSegments: segmentsOf(first) });
    expect(built.date).toMatch(/2026/);
    // The newest generated note stands for the note (the user's own goes only when there is none), as the renderer prints it.
    expect({ ...built, date: null }).toEqual({
      ...kickoff,
      date: null,
      rawContent: null,
      meetingChat: null,
      transcript: { ...kickoff!.transcript, startedAt: null, endedAt: null },
      participants: [
        { name: "Ana", jobTitle: "PM" },
        { name: "Bo", jobTitle: null },
      ],
    });

    const second: Fixture = { session: { title: "", started_at: "", created_at: "2026-03-02T09:00:00Z", folder_path: "", event_title: null }, generated: null, note: "only raw", chat: "hi", people: [], segments: [] };
    const bare = await sessionContext("s2", document, { db: fixtureDb(second), render: async () => "", renderSegments: segmentsOf(second) });
    expect(bare).toMatchObject({ ...rawOnly, enhancedContent: null, transcript: null, event: null });
  });

  it("appends the folder's instructions to the system prompt, and only when there are some", async () => {
    const rendered: unknown[] = [];
    const deps = (folder?: string) => ({
      db: fixtureDb({ session: {}, generated: null, note: null, chat: null, people: [], segments: [], folder }),
      render: async (tpl: unknown) => (rendered.push(tpl), "SYSTEM"),
      renderSegments: async () => [],
    });
    expect(await chatSystemPrompt("s1", document, deps("Name owners."))).toBe(`SYSTEM${FOLDER_INSTRUCTIONS_HEADING}Name owners.`);
    expect(await chatSystemPrompt("s1", document, deps("  "))).toBe("SYSTEM");
    expect(await chatSystemPrompt(null, document, deps("Name owners."))).toBe("SYSTEM");
    expect(rendered[0]).toEqual({ chatSystem: { language: "de" } });
  });
});
