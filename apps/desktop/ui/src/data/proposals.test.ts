import { getSchema } from "@tiptap/react";
import { describe, expect, it } from "vitest";
import { parseNote } from "../notes/document";
import { noteEditorExtensions } from "../notes/extensions";
import { applyStatements, decisionStatement, proposalState, targetQuery, type ProposalRow, type TargetRow } from "./proposals";

const proposal: ProposalRow = {
  id: "p1",
  kind: "note",
  target_id: "",
  base_updated_at: "2026-03-01T10:00:00.000Z",
  current_markdown: "old",
  proposed_markdown: "# Plan\n\n- ship it <b>now</b>",
  source: "cli",
  created_at: "2026-03-01T10:05:00.000Z",
};
const target = (updated_at: string, body_format = "prosemirror_json"): TargetRow => ({ id: "d1", body_format, updated_at });

describe("deciding on a proposal", () => {
  it.each([
    ["fresh", target("2026-03-01T10:00:00.000Z"), "fresh"],
    ["stale", target("2026-03-01T10:02:00.000Z"), "stale"],
    ["missing", null, "missing"],
  ] as const)("%s", (_, found, expected) => {
    expect(proposalState(proposal, found)).toBe(expected);
  });

  it("applies on the base it was made from, unless anyway, and only while it is pending", () => {
    const [write, mark] = applyStatements(proposal, target(proposal.base_updated_at), false);
    expect(write!.sql).toMatch(/WHERE id = \? AND deleted_at IS NULL AND updated_at = \?$/);
    expect(write!.params!.slice(1)).toEqual(["prosemirror_json", "d1", proposal.base_updated_at]);
    expect(write!.expectedRowsAffected).toBe(1);
    expect(mark).toEqual(decisionStatement("p1", "applied"));
    expect(mark!.sql).toMatch(/SET status = \?, updated_at = .* WHERE id = \? AND status = 'pending'$/);
    expect(mark!.expectedRowsAffected).toBe(1);

    const [forced] = applyStatements(proposal, target("later"), true);
    expect(forced!.sql).not.toMatch(/updated_at = \?$/);
    expect(forced!.params).toHaveLength(3);
  });

  it("writes Markdown targets as given and editor targets as nodes the editor opens", () => {
    const [markdownWrite] = applyStatements(proposal, target(proposal.base_updated_at, "markdown"), false);
    expect(markdownWrite!.params!.slice(0, 2)).toEqual([proposal.proposed_markdown, "markdown"]);

    const [editorWrite] = applyStatements(proposal, target(proposal.base_updated_at), false);
    const parsed = parseNote(String(editorWrite!.params![0]), "prosemirror_json");
    expect(parsed.kind).toBe("editable");
    const schema = getSchema(noteEditorExtensions());
    expect(() => schema.nodeFromJSON((parsed as { doc: object }).doc).check()).not.toThrow();
    const doc = (parsed as { doc: { content: { type: string }[] } }).doc;
    expect(doc.content.map((node) => node.type)).toEqual(["heading", "bulletList"]);
    expect(JSON.stringify(doc)).toContain('"text":"<b>"');
  });

  it("finds the target by kind, and by id when the proposal names one", () => {
    expect(targetQuery("s1", proposal).params).toEqual(["s1", "note"]);
    const named = targetQuery("s1", { kind: "summary", target_id: "d9" });
    expect(named.sql).toContain("AND id = ?");
    expect(named.params).toEqual(["s1", "summary", "d9"]);
  });
});
