// The records the enhance and title prompts are rendered from (plugin "template"), built from the
// settings, the session's rows, the chosen template and the user's note.

import type { EnhanceSystem, EnhanceUser, Segment, TitleSystem, TitleUser } from "../bindings";
import { member, type SettingsDocument } from "../data/settings";
import { enhanceTemplate, type TemplateRow } from "../data/templates";

/** What precedes the user's own instructions in the format: they win over it, never over accuracy. */
export const CUSTOM_INSTRUCTIONS_PREFACE =
  "For structure, formatting, tone, and emphasis, these instructions take precedence over the Format Requirements. They do not override the requirements to stay accurate, use only the provided source material, and return only the summary.";

function language(document: SettingsDocument): string | null {
  const code = member<string>(document, "language", "ai_language").trim();
  return code === "" ? null : code;
}

/**
 * The system record: the user's format (`ai.auto_summary_prompt`) as the override, followed by their
 * custom instructions when they wrote any. With instructions but no format of their own the built-in
 * format (`enhanceFormatSource`) is kept in front of them.
 */
export function enhanceSystemRecord(document: SettingsDocument, enhanceFormatSource = ""): EnhanceSystem {
  const override = member<string>(document, "ai", "auto_summary_prompt");
  const instructions = member<string>(document, "personalization", "custom_summary_instructions");
  if (instructions.trim() === "") return { language: language(document), formatOverride: override };
  const format = override !== "" ? override : enhanceFormatSource;
  return {
    language: language(document),
    formatOverride: `${format}\n\n# Custom Summary Instructions\n\n${CUSTOM_INSTRUCTIONS_PREFACE}\n\n${instructions}`,
  };
}

export interface SessionFacts {
  title: string;
  started_at: string;
  ended_at: string;
}

export interface ParticipantFacts {
  name: string;
  job_title: string;
}

const orNull = (text: string) => (text === "" ? null : text);

export function enhanceUserRecord(input: {
  session: SessionFacts;
  participants: ParticipantFacts[];
  template: TemplateRow | null;
  /** One list of segments per transcript. */
  transcripts: Segment[][];
  noteMarkdown: string;
}): EnhanceUser {
  return {
    session: { title: orNull(input.session.title.trim()), startedAt: orNull(input.session.started_at), endedAt: orNull(input.session.ended_at), event: null },
    participants: input.participants.filter((p) => p.name.trim() !== "").map((p) => ({ name: p.name, jobTitle: orNull(p.job_title) })),
    template: input.template ? enhanceTemplate(input.template) : null,
    transcripts: input.transcripts.map((segments) => ({ segments, startedAt: null, endedAt: null })),
    preMeetingMemo: "",
    postMeetingMemo: input.noteMarkdown,
  };
}

export function titleSystemRecord(document: SettingsDocument): TitleSystem {
  return { language: language(document) };
}

export function titleUserRecord(enhancedNote: string): TitleUser {
  return { enhancedNote };
}
