import { describe, expect, it } from "vitest";
import type { FinalizedWord, PartialWord } from "../bindings";
import { transcriptBlocks, transcriptWords } from "./transcript";

const word = (text: string, start: number, channel = 0): FinalizedWord => ({
  id: `${start}`,
  text,
  start_ms: start,
  end_ms: start + 100,
  channel,
  state: "final",
});
const partial = (text: string, start: number, channel = 0): PartialWord => ({ text, start_ms: start, end_ms: start + 100, channel });

describe("transcriptBlocks", () => {
  const cases: { name: string; words: FinalizedWord[]; partials?: PartialWord[]; blocks: [number, string, string][] }[] = [
    { name: "words with and without their own leading space", words: [word("Good", 0), word(" morning", 100), word("everyone", 200)], blocks: [[0, "Good morning everyone", ""]] },
    { name: "no space before punctuation", words: [word("Hello", 0), word(" ,", 100), word(" you", 200), word("?", 300)], blocks: [[0, "Hello, you?", ""]] },
    { name: "a block per run of one channel, in time order", words: [word(" again", 900, 0), word("Hi", 0, 0), word(" there", 400, 1)], blocks: [[0, "Hi", ""], [1, "there", ""], [0, "again", ""]] },
    { name: "partials follow the last block of their channel", words: [word("Yes", 0)], partials: [partial(" and", 200), partial("then", 300, 1)], blocks: [[0, "Yes", "and"], [1, "", "then"]] },
  ];
  it.each(cases)("$name", ({ words, partials = [], blocks }) => {
    expect(transcriptBlocks(words, partials).map((b) => [b.channel, b.text, b.pending])).toEqual(blocks);
  });
});

describe("the held last word of a final result", () => {
  const delta = (newWords: FinalizedWord[], partials: PartialWord[]) => JSON.stringify({ new_words: newWords, replaced_ids: [], partials });
  const shown = (deltas: string[]) => {
    const { words, partials } = transcriptWords("[]", deltas);
    return transcriptBlocks(words, partials).map((b) => [b.text, b.pending]);
  };
  const held = partial(" everyone.", 200);

  it("is shown as final text, not as pending, while later partials are", () => {
    const final = delta([word("Good", 0), word(" morning", 100)], [held]);
    expect(shown([final])).toEqual([["Good morning everyone.", ""]]);
    const interim = delta([], [partial(" let", 400), partial(" us", 500), held]);
    expect(shown([final, interim])).toEqual([["Good morning everyone.", "let us"]]);
    expect(shown([final, interim, delta([], [held])])).toEqual([["Good morning everyone.", ""]]);
  });

  it("leaves interim partials pending", () => {
    expect(shown([delta([], [partial("Goo", 0)]), delta([], [partial("Good morn", 0)])])).toEqual([["", "Good morn"]]);
  });
});
