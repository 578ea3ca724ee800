import { describe, expect, it, vi } from "vitest";
import type { RenderTranscriptRequest } from "../bindings";
import { rememberingRender } from "./render-memo";

const request = (id: string): RenderTranscriptRequest => ({ transcripts: [{ words: [{ id, text: id, start_ms: 0, end_ms: 1, channel: 0 }], assignments: [] }], participant_human_ids: [], humans: [] }) as never;

describe("the remembered renders", () => {
  it("answers a request asked again from memory, the oldest forgotten first, a failure asked anew", async () => {
    let fail = true;
    const render = vi.fn(async (asked: RenderTranscriptRequest) => {
      if (fail && asked.transcripts[0]!.words[0]!.id === "x") throw new Error("busy");
      return [];
    });
    const remembered = rememberingRender(render, 2);
    await remembered(request("a"));
    await remembered(request("b"));
    await remembered(request("a"));
    expect(render).toHaveBeenCalledTimes(2);
    await remembered(request("c")); // forgets b, the least recently asked
    await remembered(request("a"));
    await remembered(request("b"));
    expect(render).toHaveBeenCalledTimes(4);
    await expect(remembered(request("x"))).rejects.toThrow("busy");
    fail = false;
    await expect(remembered(request("x"))).resolves.toEqual([]);
    expect(render).toHaveBeenCalledTimes(6);
  });
});
