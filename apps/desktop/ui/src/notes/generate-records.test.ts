import { describe, expect, it } from "vitest";
import type { SettingsDocument } from "../data/settings";
import type { TemplateRow } from "../data/templates";
import { CUSTOM_INSTRUCTIONS_PREFACE, enhanceSystemRecord, enhanceUserRecord, titleSystemRecord } from "./generate-records";

const SOURCE = "- Use Markdown.";

describe("the enhance system record", () => {
  it("is 235 bytes of preface", () => {
    expect(new TextEncoder().encode(CUSTOM_INSTRUCTIONS_PREFACE).length).toBe(235);
  });

  it.each<{ name: string; document: SettingsDocument; record: unknown }>([
    { name: "nothing set", document: {}, record: { language: "en", formatOverride: "" } },
    { name: "a format of the user's", document: { ai: { auto_summary_prompt: "# Mine" }, language: { ai_language: "de" } }, record: { language: "de", formatOverride: "# Mine" } },
    {
      name: "instructions after the user's format",
      document: { ai: { auto_summary_prompt: "# Mine" }, personalization: { custom_summary_instructions: "Be brief." } },
      record: { language: "en", formatOverride: `# Mine\n\n# Custom Summary Instructions\n\n${CUSTOM_INSTRUCTIONS_PREFACE}\n\nBe brief.` },
    },
    {
      name: "instructions after the built-in format",
      document: { personalization: { custom_summary_instructions: "Be brief." } },
      record: { language: "en", formatOverride: `${SOURCE}\n\n# Custom Summary Instructions\n\n${CUSTOM_INSTRUCTIONS_PREFACE}\n\nBe brief.` },
    },
    { name: "blank instructions count as none", document: { personalization: { custom_summary_instructions: "  \n" } }, record: { language: "en", formatOverride: "" } },
  ])("$name", ({ document, record }) => {
    expect(enhanceSystemRecord(document, SOURCE)).toEqual(record);
  });

  it("takes the title's language from the same setting", () => {
    expect(titleSystemRecord({ language: { ai_language: "pt-BR" } })).toEqual({ language: "pt-BR" });
  });
});

describe("the enhance user record", () => {
  const template: TemplateRow = {
    id: "t1",
    title: "Standup",
    description: "",
    sections_json: JSON.stringify([{ title: "Done", description: "What got done" }, { title: "Blockers", description: "" }]),
    updated_at: "",
  };
  it("comes from the session's rows, the template and the note", () => {
    expect(
      enhanceUserRecord({
        session: { title: "", started_at: "2026-01-02T10:00:00Z", ended_at: "" },
        participants: [{ name: "Ana", job_title: "PM" }, { name: "Bo", job_title: "" }, { name: " ", job_title: "x" }],
        template,
        transcripts: [[{ speaker: "You", text: "Hello" }], []],
        noteMarkdown: "- idea",
      }),
    ).toEqual({
      session: { title: null, startedAt: "2026-01-02T10:00:00Z", endedAt: null, event: null },
      participants: [
        { name: "Ana", jobTitle: "PM" },
        { name: "Bo", jobTitle: null },
      ],
      template: {
        title: "Standup",
        description: null,
        sections: [
          { title: "Done", description: "What got done" },
          { title: "Blockers", description: null },
        ],
      },
      transcripts: [
        { segments: [{ speaker: "You", text: "Hello" }], startedAt: null, endedAt: null },
        { segments: [], startedAt: null, endedAt: null },
      ],
      preMeetingMemo: "",
      postMeetingMemo: "- idea",
    });
  });
});
