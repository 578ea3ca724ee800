// The documents libs/tiptap makes from markdown (its committed fixtures) load into the note editor's
// own schema: a change on either side that breaks the shared format fails here or in tiptap_tests.
import { getSchema } from "@tiptap/react";
import { describe, expect, it } from "vitest";
import editorDocs from "../../../../../libs/tiptap/tests/fixtures/editor_docs.json";
import { parseNote, type EditorNode } from "./document";
import { noteEditorExtensions } from "./extensions";

const fixtures = editorDocs as { markdown: string; doc: EditorNode }[];
const schema = getSchema(noteEditorExtensions());
const readOnlyTypes = (node: EditorNode): boolean =>
  node.type === "image" || node.type.startsWith("mention-") || (node.content ?? []).some(readOnlyTypes);

describe("documents made from markdown", () => {
  it("cover both kinds", () => {
    expect(fixtures.some((f) => readOnlyTypes(f.doc))).toBe(true);
    expect(fixtures.some((f) => !readOnlyTypes(f.doc))).toBe(true);
  });

  it.each(fixtures.map((f) => [JSON.stringify(f.markdown), f.doc] as const))("%s opens in the editor", (_, doc) => {
    const parsed = parseNote(JSON.stringify(doc), "prosemirror_json");
    if (readOnlyTypes(doc)) {
      expect(parsed.kind).toBe("read-only");
    } else {
      expect(parsed.kind).toBe("editable");
      expect(() => schema.nodeFromJSON((parsed as { doc: EditorNode }).doc).check()).not.toThrow();
    }
  });
});
