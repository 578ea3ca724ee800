import { describe, expect, it, vi } from "vitest";
import type { Channel } from "../bridge";
import type { DbBridge, Statement } from "../data/db";
import type { RenderedTranscriptSegment } from "../bindings";
import { hintAssignments, hintsNamingSpeaker, promotionChannel, speakerNamings, type HintWord, type SpeakerHint } from "./hints";
import { NAMING_CONFLICT, promoteSpeaker, writeSpeakerNaming } from "./naming";
import { LatestRenderer, renderInput, speakerSegments } from "./render";

const word = (id: string, start: number, channel: number, speaker_index?: number): HintWord & { text: string; end_ms: number } => ({
  id,
  text: id,
  start_ms: start,
  end_ms: start + 100,
  channel,
  ...(speaker_index === undefined ? {} : { speaker_index }),
});
// Speaker (1, 0) says w2 and w4, (1, 1) says w3, channel 0 (no index) says w1.
const words = [word("w2", 200, 1, 0), word("w1", 100, 0), word("w3", 300, 1, 1), word("w4", 400, 1, 0)];

describe("hints as assignments", () => {
  const cases: { name: string; hint: SpeakerHint; scope: unknown }[] = [
    { name: "object value with channel and index", hint: { type: "user_speaker_assignment", value: { channel: 1, speaker_index: 0, human_id: "h" }, word_id: "w2" }, scope: { kind: "channel_speaker", channel: "RemoteParty", speaker_index: 0 } },
    { name: "text value with channel and index", hint: { type: "user_speaker_assignment", value: '{"channel":1,"speaker_index":1,"human_id":"h"}' }, scope: { kind: "channel_speaker", channel: "RemoteParty", speaker_index: 1 } },
    { name: "channel without index", hint: { type: "user_speaker_assignment", value: { channel: 0, human_id: "h" } }, scope: { kind: "channel", channel: "DirectMic" } },
    { name: "channels 2 and up are mixed", hint: { type: "user_speaker_assignment", value: { channel: 3, speaker_index: 2, human_id: "h" } }, scope: { kind: "channel_speaker", channel: "MixedCapture", speaker_index: 2 } },
    { name: "automatic hint anchored at a word", hint: { type: "automatic_speaker_assignment", value: '{"confidence":0.8,"human_id":"h","source":"voiceprint"}', word_id: "w4" }, scope: { kind: "channel_speaker", channel: "RemoteParty", speaker_index: 0 } },
    { name: "anchored at a word without index", hint: { type: "automatic_speaker_assignment", value: { human_id: "h" }, word_id: "w1" }, scope: { kind: "channel", channel: "DirectMic" } },
  ];
  it.each(cases)("$name", ({ hint, scope }) => {
    expect(hintAssignments(speakerNamings([hint], words))).toEqual([{ human_id: "h", scope }]);
  });

  it("skips hints that do not read and hints of other types", () => {
    const bad: SpeakerHint[] = [
      { type: "provider_speaker_index", value: { speaker_index: 3 }, word_id: "w2" },
      { type: "user_speaker_assignment", value: "{not json" },
      { type: "user_speaker_assignment", value: { channel: 1 } },
      { type: "user_speaker_assignment", value: { channel: 1, human_id: "" } },
      { type: "user_speaker_assignment", value: { channel: -1, human_id: "h" } },
      { type: "user_speaker_assignment", value: { channel: 1.5, human_id: "h" } },
      { type: "user_speaker_assignment", value: { channel: 1, speaker_index: "0", human_id: "h" } },
      { type: "automatic_speaker_assignment", value: { human_id: "h" }, word_id: "gone" },
      { type: "automatic_speaker_assignment", value: [1], word_id: "w2" },
      null as unknown as SpeakerHint,
    ];
    expect(speakerNamings(bad, words)).toEqual([]);
  });

  it("lists the user's namings after the automatic ones, so that the user's win", () => {
    const namings = speakerNamings(
      [
        { type: "user_speaker_assignment", value: { channel: 1, speaker_index: 0, human_id: "user" } },
        { type: "automatic_speaker_assignment", value: { human_id: "auto" }, word_id: "w2" },
      ],
      words,
    );
    expect(namings.map((n) => n.humanId)).toEqual(["auto", "user"]);
  });

  it.each([
    ["DirectMic", 0],
    ["RemoteParty", 1],
    ["MixedCapture", 2],
  ] as const)("promotes a %s speaker on channel %i", (profile, channel) => {
    expect(promotionChannel(profile)).toBe(channel);
  });
});

describe("the hint writer", () => {
  const others: SpeakerHint[] = [
    { id: "w2:provider_speaker_index", type: "provider_speaker_index", value: { speaker_index: 0 }, word_id: "w2" },
    { id: "w3:user_speaker_assignment", type: "user_speaker_assignment", value: { channel: 1, speaker_index: 1, human_id: "b" }, word_id: "w3" },
    { id: "x", type: "user_speaker_assignment", value: "{broken" },
  ];
  const sameSpeaker: SpeakerHint[] = [
    { id: "w4:user_speaker_assignment", type: "user_speaker_assignment", value: { channel: 1, speaker_index: 0, human_id: "old" }, word_id: "w4" },
    { id: "w2:automatic_speaker_assignment", type: "automatic_speaker_assignment", value: '{"human_id":"auto","source":"voiceprint"}', word_id: "w2" },
  ];

  it("replaces the speaker's user and automatic hints with one anchored at its first word, keeping every other hint", () => {
    const written = hintsNamingSpeaker([...others.slice(0, 1), ...sameSpeaker, ...others.slice(1)], words, { channel: 1, speakerIndex: 0 }, "a");
    expect(written).toEqual([
      ...others,
      { id: "w2:user_speaker_assignment", type: "user_speaker_assignment", value: { channel: 1, speaker_index: 0, human_id: "a" }, word_id: "w2" },
    ]);
    expect(JSON.stringify(written![written!.length - 1])).toBe(
      '{"id":"w2:user_speaker_assignment","type":"user_speaker_assignment","value":{"channel":1,"speaker_index":0,"human_id":"a"},"word_id":"w2"}',
    );
  });

  it("writes no index for a speaker without one, clears without writing, and needs a word to anchor at", () => {
    expect(hintsNamingSpeaker([], words, { channel: 0, speakerIndex: null }, "me")).toEqual([
      { id: "w1:user_speaker_assignment", type: "user_speaker_assignment", value: { channel: 0, human_id: "me" }, word_id: "w1" },
    ]);
    expect(hintsNamingSpeaker([...others, ...sameSpeaker], words, { channel: 1, speakerIndex: 0 }, null)).toEqual(others);
    expect(hintsNamingSpeaker(others, words, { channel: 1, speakerIndex: 7 }, "a")).toBeNull();
  });

  /** A transcript row whose texts another writer changes before each of the first `interruptions` writes. */
  function racingDb(interruptions: number) {
    const row = { words_json: JSON.stringify(words), speaker_hints_json: "[]" };
    const writes: Statement[] = [];
    const db: DbBridge = {
      channel: () => ({}) as Channel<unknown>,
      subscribe: async () => ({ id: "" }),
      unsubscribe: async () => null,
      execute: async (sql) => (sql.includes("FROM transcripts") ? [{ ...row }] : []),
      executeTransaction: async (statements) => {
        const [update] = statements as Statement[];
        writes.push(update!);
        if (writes.length <= interruptions) {
          row.speaker_hints_json = JSON.stringify([{ id: `other-${writes.length}`, type: "note" }]);
          return [0];
        }
        const [hints, , wordsRead, hintsRead] = update!.params!;
        if (wordsRead !== row.words_json || hintsRead !== row.speaker_hints_json) return [0];
        row.speaker_hints_json = String(hints);
        return [1];
      },
    };
    return { db, row, writes };
  }

  it("writes on the texts read; a conflict reads again and applies once more", async () => {
    const { db, row, writes } = racingDb(1);
    await writeSpeakerNaming("t1", { channel: 1, speakerIndex: 1 }, "a", db);
    expect(writes).toHaveLength(2);
    expect(writes[0]!.sql).toMatch(/WHERE id = \? AND deleted_at IS NULL AND words_json = \? AND speaker_hints_json = \?$/);
    expect(JSON.parse(row.speaker_hints_json)).toEqual([
      { id: "other-1", type: "note" },
      { id: "w3:user_speaker_assignment", type: "user_speaker_assignment", value: { channel: 1, speaker_index: 1, human_id: "a" }, word_id: "w3" },
    ]);
  });

  it("gives up after the second conflict with the sentence the user sees", async () => {
    const { db, writes } = racingDb(2);
    await expect(writeSpeakerNaming("t1", { channel: 1, speakerIndex: 1 }, "a", db)).rejects.toThrow(NAMING_CONFLICT);
    expect(writes).toHaveLength(2);
  });
});

describe("promotion after naming", () => {
  it("maps the channel, skips speakers without an index and only logs a failure", async () => {
    const promote = vi.fn(async () => 2);
    await promoteSpeaker("t1", "MixedCapture", 3, "h", promote);
    await promoteSpeaker("t1", "DirectMic", null, "h", promote);
    expect(promote.mock.calls).toEqual([["t1", 2, 3, "h"]]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(promoteSpeaker("t1", "RemoteParty", 0, "h", async () => Promise.reject("database is not ready yet"))).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });
});

describe("segments by speaker", () => {
  it("names a segment's transcript and speaker and marks the ones named by a voice match", () => {
    const input = renderInput(
      [
        {
          id: "t1",
          started_at_ms: 1000,
          words_json: JSON.stringify(words),
          speaker_hints_json: JSON.stringify([
            { type: "automatic_speaker_assignment", value: '{"human_id":"auto"}', word_id: "w2" },
            { type: "user_speaker_assignment", value: { channel: 1, speaker_index: 1, human_id: "user" } },
          ]),
        },
      ],
      [],
      ["auto"],
    );
    expect(input.request.transcripts[0]!.assignments.map((a) => a.human_id)).toEqual(["auto", "user"]);
    expect(input.request.self_human_id).toBeNull();
    const segment = (id: string, wordId: string, human: string | undefined): RenderedTranscriptSegment => ({
      id,
      key: { channel: "RemoteParty", speaker_index: 0, ...(human ? { speaker_human_id: human } : {}) },
      speaker_label: "x",
      start_ms: 0,
      end_ms: 1,
      text: "",
      words: [{ text: "", start_ms: 0, end_ms: 1, channel: "RemoteParty", is_final: true, id: wordId }],
    });
    const items = speakerSegments([segment("a", "w4", "auto"), segment("b", "w3", "user"), segment("c", "nowhere", undefined)], input);
    expect(items.map((item) => [item.transcriptId, item.speaker, item.matchedByVoice])).toEqual([
      ["t1", { channel: 1, speakerIndex: 0 }, true],
      ["t1", { channel: 1, speakerIndex: 1 }, false],
      [null, null, false],
    ]);
  });
});

describe("one render at a time", () => {
  it("sends the newest of the requests made meanwhile once the running one answers, and delivers each answer", async () => {
    const answers: ((segments: RenderedTranscriptSegment[]) => void)[] = [];
    const sent: string[] = [];
    const renderer = new LatestRenderer((request) => {
      sent.push(request.participant_human_ids[0]!);
      return new Promise((resolve) => answers.push(resolve));
    });
    const shown: number[] = [];
    const request = (name: string) => ({ transcripts: [], participant_human_ids: [name], humans: [] });
    for (const name of ["a", "b", "c"]) renderer.render(request(name), (segments) => shown.push(segments.length), () => {});
    expect(sent).toEqual(["a"]);
    answers[0]!([]);
    await vi.waitFor(() => expect(sent).toEqual(["a", "c"]));
    answers[1]!([{} as RenderedTranscriptSegment]);
    await vi.waitFor(() => expect(shown).toEqual([0, 1]));
    renderer.render(request("d"), (segments) => shown.push(segments.length), () => {});
    renderer.dispose();
    answers[2]?.([]);
    await Promise.resolve();
    expect(shown).toEqual([0, 1]);
  });
});
