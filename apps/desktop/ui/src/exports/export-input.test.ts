import { describe, expect, it } from "vitest";
import type { Meeting, MeetingDocument, RenderedTranscriptSegment } from "../bindings";
import { exportInput, markdownDocument } from "./export-input";
import { vttWords } from "./session-transcript";

const document = (kind: string, title: string, markdown: string): MeetingDocument => ({
  id: `${kind}-${title}`,
  kind,
  template_id: "",
  title,
  markdown,
  sort_order: 0,
  created_at: "",
  updated_at: "",
});

const meeting: Meeting = {
  id: "m1",
  title: "  Quarterly planning ",
  kind: "meeting",
  status: "active",
  created_at: "2026-03-03T08:55:00.000Z",
  updated_at: "2026-03-03T10:00:00.000Z",
  started_at: "2026-03-03T09:00:00.000Z",
  ended_at: "2026-03-03T10:05:30.000Z",
  timezone: "",
  language: "",
  series_id: "",
  note: document("note", "", "Ask about the *budget*.\n\n"),
  summaries: [document("summary", "Summary", "## Decisions\n\n- Ship the beta\n")],
  participants: [
    { human_id: "h1", display_name: "Ana Souza", email: "ana@example.com", role: "", job_title: "", organization_id: "", organization_name: "" },
    { human_id: "h2", display_name: " ", email: "bo@example.com", role: "", job_title: "", organization_id: "", organization_name: "" },
    { human_id: "", display_name: "", email: "", role: "", job_title: "", organization_id: "", organization_name: "" },
  ],
  action_items: [],
};

const segment = (speaker: string, text: string, words: [string, number, number][]): RenderedTranscriptSegment => ({
  id: `${speaker}-${text}`,
  key: { channel: "MixedCapture", speaker_index: 0 },
  speaker_label: speaker,
  start_ms: words[0]?.[1] ?? 0,
  end_ms: words.at(-1)?.[2] ?? 0,
  text,
  words: words.map(([word, start, end]) => ({ text: word, start_ms: start, end_ms: end, channel: "MixedCapture", is_final: true, id: word })),
});

const segments = [
  segment("Ana Souza", "Good morning. ", [["Good", 0, 300], ["morning.", 300, 800]]),
  segment("Speaker 2", "   ", [[" ", 900, 950]]),
  segment("Speaker 2", "Let's start.", [["Let's", -40, 1200], ["start.", 1200, 1500]]),
];

const berlin = { use24Hour: true, timeZone: "Europe/Berlin", weekStart: null };

describe("the export of a session", () => {
  it("assembles the export command's input from the meeting and its speaker turns", () => {
    expect(exportInput(meeting, { segments, eventTitle: " Q2 planning ", dates: berlin, locale: "en-GB" })).toEqual({
      enhancedMd: "## Decisions\n\n- Ship the beta",
      memoMd: "Ask about the *budget*.",
      transcript: {
        items: [
          { speaker: "Ana Souza", text: "Good morning." },
          { speaker: "Speaker 2", text: "Let's start." },
        ],
      },
      metadata: {
        title: "Quarterly planning",
        createdAt: "3 Mar 2026, 10:00",
        participants: ["Ana Souza", "bo@example.com"],
        eventTitle: "Q2 planning",
        duration: "1 h 5 min",
      },
    });
  });

  it("leaves out what the session does not have, and puts several generated notes under their titles", () => {
    const bare: Meeting = {
      ...meeting,
      title: "",
      started_at: "",
      ended_at: "",
      note: document("note", "", "  "),
      summaries: [document("summary", "Summary", "Short."), document("template_output", "", "   "), document("template_output", "1:1", "Notes")],
      participants: [],
    };
    expect(exportInput(bare, { segments: [], eventTitle: "", dates: berlin, locale: "en-GB" })).toEqual({
      enhancedMd: "Short.\n\n## 1:1\n\nNotes",
      memoMd: null,
      transcript: null,
      metadata: { title: "Untitled session", createdAt: "3 Mar 2026, 09:55", participants: [], eventTitle: null, duration: null },
    });
    expect(exportInput({ ...bare, note: null, summaries: [] }, { segments: [], eventTitle: null }).enhancedMd).toBe("");
  });

  it.each([
    ["2026-03-03T09:00:00Z", "2026-03-03T09:00:59Z", null, "Less than a minute"],
    ["2026-03-03T09:00:00Z", "2026-03-03T09:45:10Z", null, "45 min"],
    ["2026-03-03T09:00:00Z", "2026-03-03T11:00:00Z", null, "2 h"],
    ["2026-03-03T09:00:00Z", "2026-03-03T09:00:00Z", null, null],
    ["2026-03-03T09:00:00Z", "2026-03-03T08:00:00Z", null, null],
    ["2026-03-03T09:00:00Z", "", null, null],
    ["yesterday", "2026-03-03T09:00:00Z", null, null],
    // The recording's length stands, whatever the session's times: a live recording sets none, an
    // imported one sets them to its own length, and the two headers say the same.
    ["", "", 45_000, "Less than a minute"],
    ["2026-03-03T09:00:00Z", "2026-03-03T09:00:45Z", 45_000, "Less than a minute"],
    ["2026-03-03T09:00:00Z", "2026-03-03T09:01:00Z", 3_900_000, "1 h 5 min"],
    ["", "", 0, null],
  ])("from %s to %s with a recording of %j ms: %j", (start, end, recordingMs, text) => {
    expect(exportInput({ ...meeting, started_at: start, ended_at: end }, { segments: [], recordingMs, eventTitle: null }).metadata?.duration).toBe(text);
  });

  it.each([
    ["one note that opens with the section's heading", [document("summary", "Summary", "## Summary\n\n- Ship the beta")], "## Summary\n\n- Ship the beta"],
    ["one note of another template", [document("template_output", "1:1", "# 1:1\n\nFine.")], "## Summary\n\n# 1:1\n\nFine."],
    [
      "several, the first titled Summary",
      [document("summary", "Summary", "Short."), document("template_output", "1:1", "## 1:1 ##\n\nFine.")],
      "## Summary\n\nShort.\n\n## 1:1\n\nFine.",
    ],
    [
      "several, a later one titled Summary",
      [document("template_output", "1:1", "Fine."), document("summary", "Summary", "# summary\nShort.")],
      "## Summary\n\n## 1:1\n\nFine.\n\n## Summary\n\nShort.",
    ],
  ])("says a generated note's heading once: %s", (_name, summaries, expected) => {
    const input = exportInput({ ...meeting, note: null, summaries }, { segments: [], eventTitle: null });
    expect(markdownDocument({ ...input, metadata: null })).toBe(`${expected}\n`);
  });

  it("writes the same content as a Markdown document, speaker labels taken literally", () => {
    const input = exportInput(meeting, { segments: [...segments, segment("*Bo*_", "Fine.", [["Fine.", 2000, 2400]])], eventTitle: "Q2", dates: berlin, locale: "en-GB" });
    expect(markdownDocument(input)).toBe(
      [
        "# Quarterly planning",
        "3 Mar 2026, 10:00 · 1 h 5 min · Q2",
        "Participants: Ana Souza, bo@example.com",
        "## Memo",
        "Ask about the *budget*.",
        "## Summary",
        "## Decisions\n\n- Ship the beta",
        "## Transcript",
        "**Ana Souza:** Good morning.",
        "**Speaker 2:** Let's start.",
        "**\\*Bo\\*\\_:** Fine.",
      ].join("\n\n") + "\n",
    );
  });

  it("gives each spoken word as a cue labelled with its speaker, never before the start", () => {
    expect(vttWords(segments)).toEqual([
      { text: "Good", start_ms: 0, end_ms: 300, speaker: "Ana Souza" },
      { text: "morning.", start_ms: 300, end_ms: 800, speaker: "Ana Souza" },
      { text: "Let's", start_ms: 0, end_ms: 1200, speaker: "Speaker 2" },
      { text: "start.", start_ms: 1200, end_ms: 1500, speaker: "Speaker 2" },
    ]);
  });
});
