import { describe, expect, it } from "vitest";
import type { DbBridge } from "../data/db";
import { normalizeDocument } from "../data/settings";
import { recordingActivities } from "../sync/test-activities";
import { generateNotes, NOTHING_TO_SUMMARISE, type GenerateDeps } from "./generate";

/** A session with a title and a note, or with nothing but its title; every statement and step lands in `log`, in order. */
function deps(log: string[], answer: () => Promise<string>, note = "Agenda"): GenerateDeps {
  const db = {
    execute: async (sql: string, params: unknown[]) => {
      log.push(sql.split(" ").slice(0, 3).join(" "));
      if (sql.startsWith("SELECT id, title, started_at")) return [{ id: params[0], title: "Standup", started_at: "", ended_at: "" }];
      if (sql.startsWith("SELECT body, body_format") && note !== "") return [{ body: note, body_format: "plain" }];
      return [];
    },
  } as unknown as DbBridge;
  return {
    db,
    render: async () => "prompt",
    enhanceFormatSource: async () => "",
    complete: async () => (log.push("model"), answer()),
    activities: recordingActivities(log).commands,
  };
}

const settings = normalizeDocument({ ai: { current_llm_provider: "openai", current_llm_model: "gpt-test" } });

describe("note generation and sync", () => {
  it("announces the generation before the prompts are read and ends it after the notes are stored, or after a failure", async () => {
    const log: string[] = [];
    const { document } = await generateNotes({ sessionId: "s1", document: settings }, deps(log, async () => "# Notes"));
    const key = log[0]!.slice("begin enhance ".length);
    expect(key).toMatch(/^s1:[0-9a-f-]{36}$/);
    expect(log.at(-2)).toBe("INSERT INTO main.session_documents");
    expect(log.at(-1)).toBe(`end enhance ${key}`);
    expect(log.indexOf("model")).toBeGreaterThan(0);
    expect(document.markdown).toBe("# Notes");

    const failed: string[] = [];
    await expect(generateNotes({ sessionId: "s1", document: settings }, deps(failed, async () => Promise.reject(new Error("rate limited"))))).rejects.toThrow("rate limited");
    expect(failed.filter((step) => step.startsWith("begin") || step.startsWith("end")).map((step) => step.split(" ")[0])).toEqual(["begin", "end"]);
  });

  it("asks no model for a session without a transcript or notes, and says there is nothing to summarise", async () => {
    const log: string[] = [];
    await expect(generateNotes({ sessionId: "s1", document: settings }, deps(log, async () => "# Notes", " "))).rejects.toThrow(NOTHING_TO_SUMMARISE);
    expect(log).not.toContain("model");
  });

  it("announces nothing when there is no model to ask", async () => {
    const log: string[] = [];
    await expect(generateNotes({ sessionId: "s1", document: normalizeDocument({}) }, deps(log, async () => ""))).rejects.toThrow();
    expect(log).toEqual([]);
  });
});
