// People (`humans`) and organisations (`organizations`) of the address book: reading one, finding
// people by name or e-mail, creating a person (with an organisation found or made by its name), and
// the edits of the person and organisation pages. Rows are soft-deleted: readers skip `deleted_at`.

import { execute, executeTransaction, type Statement } from "./db";
import { NOW_SQL, shownDateSql, shownTitleSql } from "./sessions";
import { uuidV4 } from "../ids";
import { boundWorkspaceId } from "./workspace";

export interface PersonRow extends Record<string, unknown> {
  id: string;
  name: string;
  email: string;
  job_title: string;
  organization_id: string;
  /** The live organisation's name; null when there is none or it was deleted. */
  organization_name: string | null;
  updated_at: string;
}

export interface OrganizationRow extends Record<string, unknown> {
  id: string;
  name: string;
  updated_at: string;
}

/** A person as the pages show them: a name, else the e-mail, else a placeholder. */
export function personLabel(person: { name: string; email?: string }): string {
  return person.name.trim() || person.email?.trim() || "Unnamed person";
}

export function organizationLabel(organization: { name: string }): string {
  return organization.name.trim() || "Unnamed organisation";
}

/** Text typed for a name or an e-mail: trimmed, runs of white space made one space. */
export function cleanText(typed: string, maxLength = 200): string {
  return typed.trim().replace(/\s+/g, " ").slice(0, maxLength);
}

/** Whether typed text has the shape of an e-mail address: something, "@", a domain with a dot; no spaces. */
export function looksLikeEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@.]+(?:\.[^\s@.]+)+$/.test(text.trim());
}

/** Why an e-mail field's text cannot be saved; null when it is empty (the field is optional) or an address. */
export function emailProblem(text: string): string | null {
  const typed = cleanText(text);
  if (typed === "" || looksLikeEmail(typed)) return null;
  return `"${typed}" is not an e-mail address. Type one such as ada@example.com, or leave the field empty.`;
}

/** What the search field held, as the first fields of a new person: an address goes to the e-mail, anything else to the name. */
export function newPersonFromSearch(text: string): { name: string; email: string } {
  const typed = cleanText(text);
  return looksLikeEmail(typed) ? { name: "", email: typed } : { name: typed, email: "" };
}

/** `text` as a LIKE pattern matching it anywhere, its own `%`, `_` and `\` taken literally (ESCAPE '\'). */
export function likeContains(text: string): string {
  return `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
}

const PERSON_COLUMNS =
  "h.id, h.name, h.email, h.job_title, h.organization_id, h.updated_at, " +
  "(SELECT o.name FROM organizations o WHERE o.id = h.organization_id AND h.organization_id <> '' AND o.deleted_at IS NULL) AS organization_name";

/** One live person with their organisation's name (parameter: the person's id). */
export const PERSON_SQL = `SELECT ${PERSON_COLUMNS} FROM humans h WHERE h.id = ? AND h.deleted_at IS NULL`;

/** One live organisation (parameter: its id). */
export const ORGANIZATION_SQL = "SELECT id, name, updated_at FROM organizations WHERE id = ? AND deleted_at IS NULL";

/** The live people of an organisation, by name (parameter: its id). */
export const ORGANIZATION_PEOPLE_SQL =
  `SELECT ${PERSON_COLUMNS} FROM humans h WHERE h.organization_id = ? AND h.organization_id <> '' AND h.deleted_at IS NULL ` +
  "ORDER BY h.name COLLATE NOCASE, h.id";

/** Every live organisation by name, for choosing one. */
export const ORGANIZATIONS_SQL = "SELECT id, name, updated_at FROM organizations WHERE deleted_at IS NULL ORDER BY name COLLATE NOCASE, id";

export interface PersonSessionRow extends Record<string, unknown> {
  id: string;
  title: string;
  created_at: string;
  started_at: string;
}

/** The live sessions a person took part in (a live participation that is not "excluded"), newest first. */
export const PERSON_SESSIONS_SQL =
  `SELECT s.id, ${shownTitleSql("s.title")} AS title, s.created_at, s.started_at FROM sessions s WHERE s.deleted_at IS NULL AND EXISTS (` +
  "SELECT 1 FROM session_participants p WHERE p.session_id = s.id AND p.human_id = ? AND p.deleted_at IS NULL AND p.source <> 'excluded') " +
  `ORDER BY ${shownDateSql("s")} DESC, s.id DESC`;

export function readPerson(id: string): Promise<PersonRow | null> {
  return execute<PersonRow>(PERSON_SQL, [id]).then((rows) => rows[0] ?? null);
}

/** Live people whose name or e-mail holds `text` (letter case aside), by name; all of them for empty text. */
export function findPeopleQuery(text: string, limit = 20): { sql: string; params: unknown[] } {
  const pattern = likeContains(cleanText(text));
  return {
    sql:
      `SELECT ${PERSON_COLUMNS} FROM humans h WHERE h.deleted_at IS NULL ` +
      "AND (h.name LIKE ? ESCAPE '\\' OR h.email LIKE ? ESCAPE '\\') ORDER BY h.name COLLATE NOCASE, h.id LIMIT ?",
    params: [pattern, pattern, limit],
  };
}

export function findPeople(text: string, limit = 20): Promise<PersonRow[]> {
  const { sql, params } = findPeopleQuery(text, limit);
  return execute<PersonRow>(sql, params);
}

const LIVE_ORGANIZATION_BY_NAME =
  "SELECT id FROM organizations WHERE name = ? COLLATE NOCASE AND deleted_at IS NULL ORDER BY created_at, id LIMIT 1";

/**
 * The organisation named `name` (letter case aside) for a write: made with `newId` when no live one has
 * that name, in `workspaceId`. The statement's sub-select `organizationIdSql` (parameter: the name) then finds its id.
 */
export function organizationByNameStatement(name: string, newId: string, workspaceId: string): Statement {
  return {
    sql: "INSERT INTO organizations (id, workspace_id, name) SELECT ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM organizations WHERE name = ? COLLATE NOCASE AND deleted_at IS NULL)",
    params: [newId, workspaceId, name, name],
  };
}
export const organizationIdSql = `(${LIVE_ORGANIZATION_BY_NAME})`;

/** Finds the organisation named `name` or makes it; gives its id. */
export async function organizationByName(name: string): Promise<string> {
  const clean = cleanText(name);
  if (clean === "") throw new Error("An organisation needs a name.");
  await executeTransaction([organizationByNameStatement(clean, uuidV4(), await boundWorkspaceId())]);
  const [row] = await execute<{ id: string }>(LIVE_ORGANIZATION_BY_NAME, [clean]);
  if (!row) throw new Error("The organisation could not be found after it was made.");
  return row.id;
}

export interface NewPerson {
  name: string;
  email?: string;
  jobTitle?: string;
  /** An existing organisation's id, or the name of one to find or make. */
  organization?: { id: string } | { name: string };
}

/** The statements that make a person (and the organisation named, when it does not exist), in `workspaceId`. */
export function createPersonStatements(person: NewPerson, personId: string, newOrganizationId: string, workspaceId: string): Statement[] {
  const name = cleanText(person.name);
  const email = cleanText(person.email ?? "");
  const jobTitle = cleanText(person.jobTitle ?? "");
  const organization = person.organization;
  const organizationName = organization && "name" in organization ? cleanText(organization.name) : "";
  const statements: Statement[] = [];
  if (organizationName !== "") statements.push(organizationByNameStatement(organizationName, newOrganizationId, workspaceId));
  const [orgSql, orgParams] =
    organizationName !== ""
      ? [organizationIdSql, [organizationName]]
      : organization && "id" in organization
        ? ["?", [organization.id]]
        : ["''", []];
  statements.push({
    sql: `INSERT INTO humans (id, workspace_id, name, email, job_title, organization_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ${orgSql}, ${NOW_SQL}, ${NOW_SQL})`,
    params: [personId, workspaceId, name, email, jobTitle, ...orgParams],
    expectedRowsAffected: 1,
  });
  return statements;
}

/** Makes a person; gives their id. A person needs a name. */
export async function createPerson(person: NewPerson): Promise<string> {
  if (cleanText(person.name) === "") throw new Error("A person needs a name.");
  const id = uuidV4();
  await executeTransaction(createPersonStatements(person, id, uuidV4(), await boundWorkspaceId()));
  return id;
}

export type PersonField = "name" | "email" | "job_title" | "organization_id";

/** Changes one field of a live person and sets `updated_at`. */
export function updatePersonStatement(id: string, field: PersonField, value: string): Statement {
  return {
    sql: `UPDATE humans SET ${field} = ?, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL`,
    params: [value, id],
    expectedRowsAffected: 1,
  };
}

export function updatePerson(id: string, field: PersonField, value: string): Promise<number[]> {
  return executeTransaction([updatePersonStatement(id, field, field === "organization_id" ? value : cleanText(value))]);
}

export function renameOrganization(id: string, name: string): Promise<number[]> {
  return executeTransaction([
    {
      sql: `UPDATE organizations SET name = ?, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL`,
      params: [cleanText(name), id],
      expectedRowsAffected: 1,
    },
  ]);
}
