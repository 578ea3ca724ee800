import { describe, expect, it, vi } from "vitest";
import type { MeetingCapturedChatMessage, MeetingChatCaptureResult } from "../bindings";
import type { DbBridge } from "../data/db";
import { captureChatWhileRecording, chatMarkdown, mergeChat, storeChatCapture } from "./meeting-chat";

const message = (id: string, text: string, sender: string | null = "Ana"): MeetingCapturedChatMessage => ({ id, platform: "zoom", surface: "native", sender, timestamp: "10:02", direction: "incoming", text, links: [] });
const capture = (contextId: string | null, messages: MeetingCapturedChatMessage[]): MeetingChatCaptureResult => ({ app: null, platform: "zoom", surface: "native", contextId, messages, warnings: [] });

describe("merging the meeting chat", () => {
  it("keeps each message once per conversation, in the order met", () => {
    const first = mergeChat([], capture("c1", [message("1", "Hello"), message("2", "Agenda?")]));
    const again = mergeChat(first, capture("c1", [message("2", "Agenda?"), message("3", "Slides"), message("3", "Slides")]));
    expect(again.map((m) => [m.contextId, m.id])).toEqual([["c1", "1"], ["c1", "2"], ["c1", "3"]]);
    // The same message id in another conversation is another message; empty texts are left out.
    const other = mergeChat(again, capture("c2", [message("1", "Hi from the other room"), message("4", "  ")]));
    expect(other.map((m) => `${m.contextId}/${m.id}`)).toEqual(["c1/1", "c1/2", "c1/3", "c2/1"]);
  });

  it("puts a message an earlier capture missed in its place", () => {
    const partial = mergeChat([], capture("c1", [message("2", "Agenda?")]));
    const whole = mergeChat(partial, capture("c1", [message("1", "Hello"), message("2", "Agenda?"), message("3", "Slides")]));
    expect(whole.map((m) => m.id)).toEqual(["1", "2", "3"]);
    const gap = mergeChat(mergeChat([], capture("c1", [message("1", "Hello"), message("3", "Slides")])), capture("c1", [message("1", "Hello"), message("2", "Agenda?"), message("3", "Slides")]));
    expect(gap.map((m) => m.id)).toEqual(["1", "2", "3"]);
  });

  it("writes one Markdown line per message with sender, time and text, Markdown characters escaped", () => {
    const merged = mergeChat([], capture("c1", [message("1", "see *this*\nnow"), { ...message("2", "ok", null), timestamp: null }]));
    expect(chatMarkdown(merged)).toBe("- **Ana** (10:02): see \\*this\\* now\n- **Someone**: ok");
  });
});

function chatDb(existing: { id: string; generation_metadata_json: string } | null) {
  const writes: [string, unknown[]][] = [];
  const db = {
    execute: async (sql: string, params: unknown[]) => {
      if (sql.startsWith("SELECT id, generation_metadata_json")) return existing ? [existing] : [];
      writes.push([sql, params]);
      return [];
    },
  } as unknown as DbBridge;
  return { db, writes };
}

describe("storing the meeting chat", () => {
  it("creates the session's meeting_chat document, then updates it only with new messages", async () => {
    const fresh = chatDb(null);
    expect(await storeChatCapture("s1", capture("c1", [message("1", "Hello")]), fresh.db)).toBe(1);
    expect(fresh.writes[0]![0]).toMatch(/^INSERT INTO main\.session_documents .*'meeting_chat', 'Meeting chat', 'markdown'/);
    const metadata = fresh.writes[0]![1][4] as string;

    const kept = chatDb({ id: "d1", generation_metadata_json: metadata });
    expect(await storeChatCapture("s1", capture("c1", [message("1", "Hello")]), kept.db)).toBe(0);
    expect(kept.writes).toEqual([]);
    expect(await storeChatCapture("s1", capture("c1", [message("1", "Hello"), message("2", "Bye")]), kept.db)).toBe(1);
    expect(kept.writes[0]![0]).toMatch(/^UPDATE main\.session_documents SET body = \?/);
    expect(kept.writes[0]![1][0]).toBe("- **Ana** (10:02): Hello\n- **Ana** (10:02): Bye");
  });

  it("reads at once and every 15 s, one read at a time, and logs no message text on failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    let tick: () => void = () => undefined;
    const cancel = vi.fn();
    const reads = vi.fn().mockRejectedValueOnce(new Error("secret words from the chat")).mockResolvedValue(capture("c1", []));
    const stop = captureChatWhileRecording("s1", { capture: reads, store: async () => 0, every: (ms, t) => ((tick = t), expect(ms).toBe(15_000), cancel) });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(JSON.stringify(warn.mock.calls)).not.toContain("secret");
    tick();
    tick();
    expect(reads).toHaveBeenCalledTimes(2);
    stop();
    expect(cancel).toHaveBeenCalled();
    warn.mockRestore();
  });
});
