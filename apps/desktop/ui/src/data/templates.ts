// Note templates (table `templates`): the defaults the database ships and the user's own. A template
// is a title, a description and ordered sections; category, targets and icon are kept as stored.

import type { EnhanceTemplate } from "../bindings";
import { bridgeDb, execute, type DbBridge } from "./db";

export interface TemplateSectionDraft {
  title: string;
  description: string;
}

export interface TemplateRow extends Record<string, unknown> {
  id: string;
  title: string;
  description: string;
  sections_json: string;
  updated_at: string;
}

export const TEMPLATES_QUERY = "SELECT id, title, description, sections_json, updated_at FROM templates ORDER BY id LIKE 'default-%', title COLLATE NOCASE, id";

/** The row's sections; a list that does not read keeps what it can. */
export function templateSections(row: Pick<TemplateRow, "sections_json">): TemplateSectionDraft[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(row.sections_json);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter((s): s is Record<string, unknown> => typeof s === "object" && s !== null)
    .map((s) => ({ title: typeof s.title === "string" ? s.title : "", description: typeof s.description === "string" ? s.description : "" }));
}

/** The template as the enhance prompt takes it: an empty description counts as none. */
export function enhanceTemplate(row: TemplateRow): EnhanceTemplate {
  return {
    title: row.title,
    description: row.description === "" ? null : row.description,
    sections: templateSections(row).map((s) => ({ title: s.title, description: s.description === "" ? null : s.description })),
  };
}

export function isDefaultTemplate(id: string): boolean {
  return id.startsWith("default-");
}

function sectionsJson(sections: TemplateSectionDraft[]): string {
  return JSON.stringify(sections.map((s) => ({ title: s.title.trim(), description: s.description.trim() })));
}

const NOW = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

export async function createTemplate(draft: { title: string; description: string; sections: TemplateSectionDraft[] }, db: DbBridge = bridgeDb): Promise<string> {
  const id = crypto.randomUUID();
  await execute(
    `INSERT INTO templates (id, title, description, sections_json, created_at, updated_at) VALUES (?, ?, ?, ?, ${NOW}, ${NOW})`,
    [id, draft.title.trim(), draft.description.trim(), sectionsJson(draft.sections)],
    db,
  );
  return id;
}

/** Title, description and sections; the other columns stay as they are. */
export async function updateTemplate(id: string, draft: { title: string; description: string; sections: TemplateSectionDraft[] }, db: DbBridge = bridgeDb): Promise<void> {
  await execute(`UPDATE templates SET title = ?, description = ?, sections_json = ?, updated_at = ${NOW} WHERE id = ?`, [draft.title.trim(), draft.description.trim(), sectionsJson(draft.sections), id], db);
}

export async function deleteTemplate(id: string, db: DbBridge = bridgeDb): Promise<void> {
  await execute("DELETE FROM templates WHERE id = ?", [id], db);
}

export async function templateById(id: string, db: DbBridge = bridgeDb): Promise<TemplateRow | null> {
  const rows = await execute<TemplateRow>("SELECT id, title, description, sections_json, updated_at FROM templates WHERE id = ?", [id], db);
  return rows[0] ?? null;
}
